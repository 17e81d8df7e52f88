# shellcheck shell=bash
# Sourced by the tests of the source checkers (scripts/check-layers,
# scripts/check-texts): runs CHECKER on TREE and requires exit status 1 and
# exactly the EXPECTED lines of the form "file:line: …", no fewer and no
# more, so that a checker that lists too much fails as surely as one that
# misses a line.
#
#   expect_listing NAME CHECKER TREE EXPECTED...
expect_listing() {
  local name=$1 checker=$2 tree=$3
  shift 3
  local status=0 output line
  output=$("$checker" "$tree" 2>&1) || status=$?
  local fail_text=""
  [ "$status" = 1 ] || fail_text="exit status $status, not 1"
  for line in "$@"; do
    grep -qxF "$line" <<<"$output" || fail_text="missing: $line"
  done
  if [ -z "$fail_text" ] && [ "$(grep -c '^[A-Za-z_0-9]*/[^ ]*:[0-9]*: ' <<<"$output")" != "$#" ]; then
    fail_text="more lines than expected"
  fi
  if [ -n "$fail_text" ]; then
    echo "$name: $fail_text"; echo "--- output:"; echo "$output"
    exit 1
  fi
}
