#!/usr/bin/env bash
# scripts/check-paths must list each place of a small command-line tree where
# a file option's bytes become a path unconverted (a path parameter, an
# assignment to a path, a path built from them, and the same one call deeper
# through a text parameter) and nothing else: not PathFromUtf8, a test for
# empty, a message (in core/messages.h or an area of the catalogue), a
# comment, or an option that names no file. With the faults converted the
# same tree passes.
set -euo pipefail
checker=$1
fixture=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp -R "$fixture"/. "$tree"

# shellcheck source=tests/support/checker_listing.sh
source "$(dirname "$0")/../support/checker_listing.sh"
fix='make it a path with PathFromUtf8 (core/text.h)'
expect_listing check_paths_test "$checker" "$tree" \
  "cli/check.cpp:11: a path made from the bytes of outFile; $fix" \
  "cli/check.cpp:29: Exists() takes a path, given the bytes of options.settings; $fix" \
  "cli/check.cpp:31: explicitPath, a path, takes the bytes of options.serverConfig; $fix" \
  "cli/check.cpp:32: Open() takes a path, given the bytes of options.settings; $fix" \
  "cli/check.cpp:37: a path made from the bytes of options.serverConfig; $fix"

sed -i -e 's/target(outFile)/target(PathFromUtf8(outFile))/' \
  -e 's/^  Exists(options.settings);/  Exists(PathFromUtf8(options.settings));/' \
  -e 's/explicitPath = options.serverConfig;/explicitPath = PathFromUtf8(options.serverConfig);/' \
  -e 's/Open(2, options.settings)/Open(2, PathFromUtf8(options.settings))/' \
  -e 's/path{options.serverConfig}/path{PathFromUtf8(options.serverConfig)}/' "$tree/cli/check.cpp"
"$checker" "$tree" || { echo "check_paths_test: the converted tree failed"; exit 1; }
echo "check_paths_test: ok"
