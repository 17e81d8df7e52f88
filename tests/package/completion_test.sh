#!/usr/bin/env bash
# The shell completions offer every command and every option the program's
# own help lists: bash through the real bash-completion framework, fish
# through its own completer, zsh by its syntax and the names it lists.
#
#   completion_test.sh FERROWICK PACKAGING_DIR
set -uo pipefail

ferrowick=$1 packaging=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

commands=$("$ferrowick" --help | awk 'tolower($0) ~ /^subcommands:/ {on = 1; next}
                                      on && /^  [^ ]/ {print $1; next}
                                      on && !/^ / {on = 0}')
[ -n "$commands" ] || { echo "FAIL: no commands in ferrowick --help"; exit 1; }
# The options that start a line of the option column, short ones included;
# a command's own, without the global ones its help lists below them.
options_of() {
  "$@" --help | awk '/^Global options/ {done = 1} !done {print}' | grep -oE '^  -[a-zA-Z-]+(,--[a-z-]+)?' |
    tr ',' '\n' | tr -d ' ' | sort -u
}
global_options=$(options_of "$ferrowick" | grep -vx -e --help -e -h -e --version)

# ---- bash ----
bash_offers() {
  COMP_LINE="$*" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_POINT=${#COMP_LINE}
    _ferrowick ferrowick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$packaging/ferrowick.bash-completion" "$@"
}
# ---- fish ----
fish_offers() {
  fish --no-config -c "source $packaging/ferrowick.fish-completion; complete -C '$*'" | cut -f1
}

fish --no-execute "$packaging/ferrowick.fish-completion" || fail "fish completion does not parse"
zsh -n "$packaging/ferrowick.zsh-completion" || fail "zsh completion does not parse"
zsh_text=$(<"$packaging/ferrowick.zsh-completion")

for shell in bash fish; do
  offered=$(${shell}_offers ferrowick "")
  for command in $commands; do
    grep -qx -- "$command" <<<"$offered" || fail "$shell does not offer the command $command"
  done
  offered=$(${shell}_offers ferrowick -)
  for option in $global_options; do
    grep -qx -- "$option" <<<"$offered" || fail "$shell does not offer $option"
  done
  offered=$(${shell}_offers ferrowick -p /dev/ttyUSB0 "")
  grep -qx -- identify <<<"$offered" || fail "$shell offers no command after -p's value"
  for command in $commands; do
    offered=$(${shell}_offers ferrowick "$command" -)
    for option in $(options_of "$ferrowick" "$command") $global_options; do
      case $option in -h | --help) continue ;; esac
      grep -qx -- "$option" <<<"$offered" || fail "$shell does not offer $command $option"
    done
  done
done

for command in $commands; do
  grep -qE "^ +'$command:|[ (|]$command[ )|]" <<<"$zsh_text" || fail "zsh does not know the command $command"
  for option in $(options_of "$ferrowick" "$command") $global_options; do
    grep -qF -- "$option" <<<"$zsh_text" || fail "zsh does not offer $command $option"
  done
done

[ "$failures" -eq 0 ] && echo "completions offer every command and option" || exit 1
