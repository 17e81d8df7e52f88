#!/usr/bin/env bash
# scripts/check-texts must list each German literal of a small program tree
# (a \x-escaped umlaut, a label, a sentence split over two literals, a raw
# string) and nothing else: not the catalogue, comments, an English text
# naming a German caption, character literals, fk-sim or a dialog layout.
# Without the offending file the same tree passes.
set -euo pipefail
checker=$1
fixture=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp -R "$fixture"/. "$tree"

status=0
output=$("$checker" "$tree" 2>&1) || status=$?
expected=(
  'cli/commands.cpp:4: "Das FK f\xC3\xBChrt kein Log"'
  'cli/commands.cpp:5: "Ordner:   "'
  'cli/commands.cpp:6: "the device wurde getrennt"'
  'cli/commands.cpp:8: "Zeile 1 "ok""'
)
fail() { echo "check_texts_test: $*"; echo "--- output:"; echo "$output"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status, not 1"
for line in "${expected[@]}"; do
  grep -qxF "$line" <<<"$output" || fail "missing: $line"
done
[ "$(grep -c '^[a-z_]*/.*:[0-9]*: ' <<<"$output")" = "${#expected[@]}" ] || fail "more lines than the German literals"

rm "$tree/cli/commands.cpp"
output=$("$checker" "$tree" 2>&1) || fail "a tree with German only in the catalogue failed"
echo "check_texts_test: ok"
