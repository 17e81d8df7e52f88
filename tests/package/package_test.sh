#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked with dpkg-deb into a
# temporary root, its programs run from there against the simulated device
# and a real FTP server on loopback, its desktop entry, man pages and bash
# completion checked against the programs' own --help, and lintian's verdict.
#
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION BUILD_NUMBER
#
# BUILD_DIR holds the one ferrowick_*.deb that scripts/package made there.
set -uo pipefail

build_dir=$(realpath "$1") source_dir=$(realpath "$2") version=$3 build_number=$4

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

work=$(mktemp -d)
sim_pid="" server_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

shopt -s nullglob
debs=("$build_dir"/ferrowick_*.deb)
shopt -u nullglob
if [ "${#debs[@]}" -ne 1 ]; then
  echo "FAILED: expected exactly one ferrowick_*.deb in $build_dir, found ${#debs[@]}; run scripts/package" >&2
  exit 1
fi
deb=${debs[0]}
root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAILED: dpkg-deb -x $deb" >&2; exit 1; }
ferrowick=$root/usr/bin/ferrowick
fk_sim=$root/usr/bin/fk-sim

# ---- Control fields -------------------------------------------------------------
arch=$(dpkg --print-architecture)
expected_version=$version.$build_number
[ "$(basename "$deb")" = "ferrowick_${expected_version}_${arch}.deb" ] &&
  pass "file name $(basename "$deb")" || fail "file name $(basename "$deb"), expected ferrowick_${expected_version}_${arch}.deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$expected_version" ] &&
  pass "Version $expected_version" || fail "Version is '$(dpkg-deb -f "$deb" Version)', expected $expected_version"
# dpkg-shlibdeps names the libraries the programs were linked with, each with
# the least version that has the symbols they use.
# libserialport ships no symbols file, so it comes without a version.
depends=$(dpkg-deb -f "$deb" Depends)
for library in 'libc6 (>= ' 'libstdc++6 (>= ' 'libqt6widgets6 (>= ' 'libcurl4 (>= ' 'libsodium23 (>= ' libserialport0; do
  [[ ", $depends" == *", $library"* ]] && pass "Depends names $library" || fail "Depends lacks '$library': $depends"
done

# ---- Contents -------------------------------------------------------------------
# Nothing outside /usr: the package leaves /etc and the users' files alone.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] && pass "every file below /usr" || fail "files outside /usr: $outside"
for file in usr/bin/ferrowick usr/bin/fk-sim \
  usr/share/applications/ferrowick.desktop \
  usr/share/icons/hicolor/16x16/apps/ferrowick.png usr/share/icons/hicolor/32x32/apps/ferrowick.png \
  usr/share/icons/hicolor/48x48/apps/ferrowick.png usr/share/icons/hicolor/256x256/apps/ferrowick.png \
  usr/share/icons/hicolor/scalable/apps/ferrowick.svg \
  usr/share/man/man1/ferrowick.1.gz usr/share/man/man1/fk-sim.1.gz \
  usr/share/bash-completion/completions/ferrowick \
  usr/share/zsh/vendor-completions/_ferrowick usr/share/fish/vendor_completions.d/ferrowick.fish \
  usr/share/doc/ferrowick/copyright usr/share/doc/ferrowick/README.md \
  usr/share/doc/ferrowick/ferrowick.conf.example usr/share/doc/ferrowick/docs/fk-sim.md \
  usr/share/doc/ferrowick/docs/screenshot.png usr/share/doc/ferrowick/examples/demo-device.json; do
  [ -s "$root/$file" ] && pass "/$file" || fail "/$file missing or empty"
done
for program in "$ferrowick" "$fk_sim"; do
  [ -x "$program" ] && pass "$(basename "$program") executable" || fail "$program not executable"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/ferrowick/copyright" && pass "copyright in the machine-readable format" ||
  fail "copyright lacks the machine-readable Format line"

# ---- The unpacked programs ------------------------------------------------------
# Each run in its own empty folder: fk.ini is created in the working folder,
# and no ferrowick.conf of this machine may be found.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
unset FERROWICK_CONFIG DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

out=$("$ferrowick" --version 2>&1)
[ "$out" = "ferrowick $version (build $build_number)" ] &&
  pass "ferrowick --version: $out" || fail "ferrowick --version printed '$out', expected 'ferrowick $version (build $build_number)'"

mkdir -p "$work/ports" && cd "$work/ports"
if out=$("$ferrowick" ports 2>&1); then pass "ferrowick ports"; else fail "ferrowick ports failed: $out"; fi
cd "$work"

# The simulated device: the unpacked fk-sim prints its pseudo-terminal first.
demo=$source_dir/sim/examples/demo-device.json
mkfifo "$work/sim.out"
"$fk_sim" "$demo" --out-dir "$work/received" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
exec 3<"$work/sim.out"
pty=""
read -r -t 20 pty <&3 || true
if [ -z "$pty" ] || [ ! -e "$pty" ]; then
  fail "fk-sim printed no pseudo-terminal: $(cat "$work/sim.err")"
else
  mkdir -p "$work/identify" && cd "$work/identify"
  if out=$("$ferrowick" --port "$pty" identify --json 2>"$work/identify.err"); then
    expected=$(/usr/bin/python3 -c 'import json, sys
device = json.load(open(sys.argv[1]))
print(device["identity"]["firmware_version"], len(device["modules"]))' "$demo")
    got=$(/usr/bin/python3 -c 'import json, sys
reply = json.loads(sys.argv[1].splitlines()[-1])  # the last event carries what identify found
print(reply["firmware"], reply["modules"]) if reply["folder"] else print("no folder")' "$out")
    [ "$got" = "$expected" ] && pass "identify against fk-sim: $out" ||
      fail "identify printed $out; expected firmware and modules $expected"
  else
    fail "identify against fk-sim failed: $out $(cat "$work/identify.err")"
  fi
  cd "$work"
fi
kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
sim_pid=""
exec 3<&-

# ---- The packaged program never replaces itself ---------------------------------
# A real FTP server that holds a newer program file: the packaged program must
# not even log in. A login by curl first shows that the server's log records
# logins, so an empty log means none was made.
mkdir -p "$work/ftp/update" "$work/ftp/upload"
minisign -G -W -p "$work/minisign.pub" -s "$work/minisign.key" >/dev/null
echo 'not a program' >"$work/ftp/update/$((build_number + 1)).bin"
cat >"$work/ftp.json" <<EOF
{"host": "127.0.0.1", "port": 0, "port_file": "$work/ftp.port", "log_file": "$work/ftp.log",
 "accounts": [{"user": "update", "password": "update-secret", "home": "$work/ftp/update", "writable": false},
              {"user": "upload", "password": "upload-secret", "home": "$work/ftp/upload", "writable": true}]}
EOF
/usr/bin/python3 "$source_dir/tests/support/ftp_server.py" "$work/ftp.json" 2>"$work/ftp.err" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/ftp.port" ] && break; sleep 0.1; done
port=$(cat "$work/ftp.port" 2>/dev/null)
logins() { grep -c "logged in" "$work/ftp.log" 2>/dev/null || true; }
if [ -z "$port" ]; then
  fail "the FTP server did not start: $(cat "$work/ftp.err")"
elif ! curl -s --max-time 10 "ftp://update:update-secret@127.0.0.1:$port/" >/dev/null || [ "$(logins)" != 1 ]; then
  fail "the FTP server's log does not record a login by curl"
else
  cat >"$work/ferrowick.conf" <<EOF
[server]
host = 127.0.0.1
port = $port
upload_user = upload
upload_password = upload-secret
update_user = update
update_password = update-secret
update_public_key = $(tail -n 1 "$work/minisign.pub")
EOF
  chmod 600 "$work/ferrowick.conf"
  cp "$ferrowick" "$work/ferrowick.before"
  mkdir -p "$work/self-update" && cd "$work/self-update"
  "$ferrowick" --server-config "$work/ferrowick.conf" self-update >"$work/self-update.out" 2>"$work/self-update.err"
  status=$?
  cd "$work"
  [ "$status" = 1 ] && pass "self-update exits 1" || fail "self-update exited $status: $(cat "$work/self-update.err")"
  grep -q "Programm-Update nicht möglich: dieses Programm ist als Paket installiert" "$work/self-update.err" &&
    pass "self-update says the package manager updates the program" ||
    fail "self-update gave no package message: $(cat "$work/self-update.out" "$work/self-update.err")"
  [ "$(logins)" = 1 ] && pass "self-update made no login" || fail "self-update logged in: $(cat "$work/ftp.log")"
  cmp -s "$ferrowick" "$work/ferrowick.before" && pass "program file unchanged" || fail "self-update changed the program"
  leftovers=$(ls "$root/usr/bin")
  [ "$leftovers" = "$(printf 'ferrowick\nfk-sim')" ] && pass "nothing new in /usr/bin" || fail "/usr/bin holds $leftovers"
fi
kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
server_pid=""

# ---- Desktop entry --------------------------------------------------------------
if out=$(desktop-file-validate "$root/usr/share/applications/ferrowick.desktop" 2>&1) && [ -z "$out" ]; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate: $out"
fi
# The launcher starts the dialog wherever it likes (usually the home folder):
# the entry sends it into its own folder, where fk.ini and bak/ are found.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/ferrowick.desktop")
[ "$exec_line" = "ferrowick --own-folder" ] && pass "the menu entry starts in its own folder" ||
  fail "the menu entry runs \"$exec_line\", not ferrowick --own-folder"

# ---- Man pages and completion follow --help -------------------------------------
# Commands as ferrowick --help lists them, and each command's own options.
commands=$("$ferrowick" --help | awk 'tolower($0) ~ /^subcommands:/ {on = 1; next}
                                      on && /^  [^ ]/ {print $1; next}
                                      on && !/^ / {on = 0}')
[ -n "$commands" ] && pass "commands: $(echo $commands)" || fail "no commands found in ferrowick --help"
# The options a program's --help lists: those that start a line of the option
# column, not the ones a description mentions (fk-sim's --replay names
# ferrowick's --record).
options_of() { "$@" --help | grep -oE '^ +(-[a-zA-Z], ?)?--[a-z][a-z-]*' | grep -oE -- '--[a-z][a-z-]*' | sort -u; }

man_text() { LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$1" 2>/dev/null | col -b; }
ferrowick_man=$(man_text "$root/usr/share/man/man1/ferrowick.1.gz")
fk_sim_man=$(man_text "$root/usr/share/man/man1/fk-sim.1.gz")
for option in $(options_of "$ferrowick"); do
  grep -qe "$option" <<<"$ferrowick_man" || fail "ferrowick(1) lacks $option"
done
for command in $commands; do
  grep -qE "^ +$command\$" <<<"$ferrowick_man" || fail "ferrowick(1) has no section for $command"
  for option in $(options_of "$ferrowick" "$command"); do
    grep -qe "$option" <<<"$ferrowick_man" || fail "ferrowick(1) lacks $command $option"
  done
done
for option in $(options_of "$fk_sim"); do
  grep -qe "$option" <<<"$fk_sim_man" || fail "fk-sim(1) lacks $option"
done
grep -q 'docs/fk-sim.md) fk-sim answers' <<<"$fk_sim_man" && fail "fk-sim(1) runs its description into the config's text"
grep -q "$build_dir" <<<"$ferrowick_man$fk_sim_man" && fail "a man page names the build folder $build_dir"
# German help texts keep their umlauts (help2man under a UTF-8 locale).
grep -q '??' <<<"$ferrowick_man$fk_sim_man" && fail "a man page shows ?? for an umlaut"
grep -q 'löschen' <<<"$ferrowick_man" || fail "ferrowick(1) lacks the umlaut of \"löschen im FK\""
# Every file a man page's example names is in the package.
for example in $(grep -oE '/usr/share/doc/ferrowick/[^ ]+\.json' <<<"$fk_sim_man"); do
  [ -s "$root$example" ] || fail "fk-sim(1) names $example, which the package lacks"
done
# Each option of fk-sim(1) starts a line of its own, and the description is a
# paragraph of its own, not run into an option's text.
for option in $(options_of "$fk_sim"); do
  grep -qE "^ +(-[a-z],)?$option( |\$)" <<<"$fk_sim_man" || fail "fk-sim(1) runs $option into another text"
done
grep -q "$version (build $build_number)" <<<"$ferrowick_man" && pass "man pages checked" ||
  fail "ferrowick(1) does not name version $version (build $build_number)"

# What bash offers after TAB, through the real bash-completion framework.
complete_line() {
  COMP_LINE="$*" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_POINT=${#COMP_LINE}
    _ferrowick ferrowick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/ferrowick" "$@"
}
offered=$(complete_line ferrowick "")
for command in $commands; do
  grep -qx -- "$command" <<<"$offered" || fail "completion does not offer the command $command"
done
offered=$(complete_line ferrowick --settings fk.ini "")
grep -qx -- identify <<<"$offered" || fail "completion offers no command after a global option's value"
for option in $(options_of "$ferrowick"); do
  [ "$option" = --help ] || [ "$option" = --version ] ||
    grep -qx -- "$option" <<<"$(complete_line ferrowick --)" || fail "completion does not offer $option"
done
for command in $commands; do
  offered=$(complete_line ferrowick "$command" --)
  for option in $(options_of "$ferrowick" "$command"); do
    grep -qx -- "$option" <<<"$offered" || fail "completion does not offer $command $option"
  done
done
offered=$(complete_line ferrowick identify --j)
[ "$offered" = --json ] && pass "completion checked" || fail "ferrowick identify --j completes to '$offered'"

# ---- lintian --------------------------------------------------------------------
# No error at all; every warning is one docs/packaging.md explains.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1
cat "$work/lintian.out"
if grep -q '^E: ' "$work/lintian.out"; then
  fail "lintian reports errors"
else
  pass "lintian reports no error"
fi
for tag in $(sed -nE 's/^W: [^ ]+: ([^ ]+).*/\1/p' "$work/lintian.out" | sort -u); do
  grep -q -- "\`$tag\`" "$source_dir/docs/packaging.md" || fail "lintian warning $tag is not explained in docs/packaging.md"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package test passed: $(basename "$deb")"
