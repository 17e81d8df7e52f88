#!/usr/bin/env bash
# ferrowick(1) as packaging/make-man-page makes it from the program itself:
# every section a man page reader looks for, the exit statuses and examples
# the program's help gives (an example naming a command or option that does
# not exist fails here), and every command and option.
#
#   man_page_test.sh FERROWICK MAKE_MAN_PAGE INCLUDE.h2m
set -uo pipefail

ferrowick=$1 generator=$2 include=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$generator" "$ferrowick" ferrowick "3.10 (build 1410)" "$include" "$work/ferrowick.1.gz" || exit 1
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$work/ferrowick.1.gz" 2>/dev/null | col -b)
help=$(cd "$work" && "$ferrowick" --help)

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" COMMANDS ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -qx -- "$section" <<<"$page" || fail "no $section section"
done
# Sections in the order man pages keep them.
order=$(grep -xE 'NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|COMMANDS|ENVIRONMENT|FILES|EXAMPLES|SEE ALSO' <<<"$page" |
  tr '\n' '|')
[ "$order" = "NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|COMMANDS|ENVIRONMENT|FILES|EXAMPLES|SEE ALSO|" ] ||
  fail "sections out of order: $order"

section_of() { awk -v name="$1" '$0 == name {on = 1; next} on && /^[A-Z]/ {exit} on {print}' <<<"$page"; }
exit_section=$(section_of "EXIT STATUS")
# Each status the help lists, with its words, and no "Exit status:" left
# among the options.
while read -r status; do
  grep -qF -- "       $status " <<<"$exit_section" || fail "EXIT STATUS lacks $status"
done < <(awk '/^Exit status:/ {on = 1; next} on && /^$/ {exit} on && /^  [^ ]/ {print $1}' <<<"$help")
grep -q "the command line was not understood" <<<"$exit_section" || fail "EXIT STATUS lacks the words of status 2"
section_of OPTIONS | grep -q "Exit status:" && fail "the exit statuses are also filed under OPTIONS"

commands=$(awk 'tolower($0) ~ /^subcommands:/ {on = 1; next} on && /^  [^ ]/ {print $1; next} on && !/^ / {on = 0}' \
  <<<"$help")
examples=$(section_of EXAMPLES)
[ "$(grep -cE '^[[:space:]]*ferrowick ' <<<"$examples")" -ge 3 ] || fail "fewer than three examples"
# Every example runs a command the program has, with options it takes.
while read -r example; do
  read -ra words <<<"$example"
  command="" job=""
  for word in "${words[@]:1}"; do
    case $word in
      -p | --port | --settings | --server-config | --trace | --record) skip=1; continue ;;
      -*) ;;
      *)
        if [ -n "${skip:-}" ]; then skip=""; continue; fi
        # A command with jobs (station backup): the job's help holds the options.
        if [ -n "$command" ]; then job=$word; break; fi
        command=$word
        ;;
    esac
  done
  grep -qx -- "$command" <<<"$commands" || fail "example '$example' names no command"
  command_help=$(cd "$work" && "$ferrowick" "$command" --help)
  jobs=$(awk 'tolower($0) ~ /^subcommands:/ {on = 1; next} on && /^  [^ ]/ {print $1; next} on && !/^ / {on = 0}' \
    <<<"$command_help")
  if [ -n "$job" ] && grep -qx -- "$job" <<<"$jobs"; then
    command_help=$(cd "$work" && "$ferrowick" "$command" "$job" --help)
  fi
  for word in "${words[@]}"; do
    case $word in
      -*) grep -qE -- "(^|[ ,])${word}( |,|$)" <<<"$command_help" || fail "example '$example': $command takes no $word" ;;
    esac
  done
done < <(grep -E '^[[:space:]]*ferrowick ' <<<"$examples" | sed -E 's/^[[:space:]]*//; s/ *>.*//')

for command in $commands; do
  grep -qE "^ +$command\$" <<<"$page" || fail "COMMANDS has no $command"
done
for option in $(grep -oE '^  -[a-zA-Z-]+(,--[a-z-]+)?' <<<"$help" | tr ',' '\n' | tr -d ' '); do
  grep -qe "$option" <<<"$page" || fail "the page lacks $option"
done
for variable in NO_COLOR COLUMNS FERROWICK_CONFIG; do
  section_of ENVIRONMENT | grep -q "$variable" || fail "ENVIRONMENT lacks $variable"
done
grep -q "$ferrowick" <<<"$page" && fail "the page names the build path $ferrowick"

[ "$failures" -eq 0 ] && echo "ferrowick(1) has every section and follows the program" || exit 1
