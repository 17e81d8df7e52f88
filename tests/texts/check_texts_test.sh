#!/usr/bin/env bash
# scripts/check-texts must list each German literal of a small program tree
# (a \x-escaped umlaut, a label, a sentence split over two literals, a raw
# string, a file outside core/ named like an area of the catalogue) and
# nothing else: not the catalogue (core/messages.* and its areas
# core/messages_<area>.*), comments, an English text naming a German caption,
# character literals, fk-sim or a dialog layout. Without the offending files
# the same tree passes.
set -euo pipefail
checker=$1
fixture=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp -R "$fixture"/. "$tree"

# shellcheck source=tests/support/checker_listing.sh
source "$(dirname "$0")/../support/checker_listing.sh"
expect_listing check_texts_test "$checker" "$tree" \
  'cli/commands.cpp:4: "Das FK f\xC3\xBChrt kein Log"' \
  'cli/commands.cpp:5: "Ordner:   "' \
  'cli/commands.cpp:6: "the device wurde getrennt"' \
  'cli/commands.cpp:8: "Zeile 1 "ok""' \
  'device/messages_device.cpp:5: " ist belegt"'

rm "$tree/cli/commands.cpp" "$tree/device/messages_device.cpp"
"$checker" "$tree" >/dev/null 2>&1 || { echo "check_texts_test: a tree with German only in the catalogue failed"; exit 1; }
echo "check_texts_test: ok"
