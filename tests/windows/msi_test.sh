#!/usr/bin/env bash
# The Windows installer under Wine, as a technician meets it: msiexec
# installs it for the user alone, without asking for rights; the files, the
# Start-menu entry and the installed-apps entry are there; the program runs
# from its folder; the Start-menu entry opens the dialog in its working
# folder, where the dialog makes fk.ini; a newer package replaces the
# installed one in place; and removing it takes the program and the entry
# but leaves fk.ini, the backups, the outbox and the history.
#
#   xvfb-run -a msi_test.sh SOURCE_DIR WINDOWS_BUILD_DIR VERSION WINEPREFIX
set -euo pipefail
source_dir=$1
windows_build=$2
version=$3
export WINEPREFIX=$4 WINEDEBUG=-all LANG=C.UTF-8
# No menu entries of the test on the Linux desktop.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
msi=$windows_build/ferrowick-$version.msi
newer_version=${version%.*}.$(( ${version##*.} + 1 ))
work=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }

# Every other Wine program of the prefix started without this display; the
# dialog needs a session that has it.
wineserver -k 2>/dev/null || true
windows_value() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
local_app_data=$(windows_value LOCALAPPDATA)
app_data=$(windows_value APPDATA)
unix_path() { winepath -u "$1" 2>/dev/null; }
install_dir=$(unix_path "$local_app_data\\Programs\\Ferrowick")
work_folder=$(unix_path "$local_app_data\\ferrowick")
shortcut=$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Ferrowick-Updater.lnk")
# The prefix is shared with the other Windows tests: what the user's
# working folder held before is put back afterwards.
if [ -e "$work_folder" ]; then mv "$work_folder" "$work/work-folder-before"; fi
cleanup() {
  wine msiexec /x "$(winepath -w "$work/newer.msi" 2>/dev/null)" /qn >/dev/null 2>&1 || true
  wine msiexec /x "$(winepath -w "$msi" 2>/dev/null)" /qn >/dev/null 2>&1 || true
  rm -rf "$work_folder"
  if [ -e "$work/work-folder-before" ]; then mv "$work/work-folder-before" "$work_folder"; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

msiexec() { wine msiexec "$1" "$(winepath -w "$2")" /qn >"$work/msiexec.log" 2>&1; }
# The installed-apps entries named Ferrowick-Updater as "version|publisher"
# lines. Wine keeps a per-user product's entry beside the machine's, so
# both roots are read.
apps_entries() {
  local root
  for root in HKCU HKLM; do
    wine reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d '\r'
  done | awk '/^HKEY/ { if (name == "Ferrowick-Updater") print version "|" publisher; name = version = publisher = "" }
              $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); name = $0 }
              $1 == "DisplayVersion" { version = $3 }
              $1 == "Publisher" { sub(/^ *Publisher +REG_SZ +/, ""); publisher = $0 }
              END { if (name == "Ferrowick-Updater") print version "|" publisher }'
}
# Wine removes a replaced product in a process of its own, which may still
# run when msiexec has returned: wait a little for the list to read WANT.
settled_apps_entries() {
  for _ in $(seq 20); do
    [ "$(apps_entries)" = "$1" ] && return
    sleep 0.5
  done
}
program_version() { wine "$(winepath -w "$install_dir/ferrowick.com")" --version 2>/dev/null | tr -d '\r'; }
# A shell link names its target and working folder in ANSI or in UTF-16.
link_names() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
data, text = open(sys.argv[1], "rb").read(), sys.argv[2].lower()
sys.exit(0 if text.encode("cp1252") in data.lower() or text.encode("utf-16-le") in data.lower() else 1)
PY
}
check_installed() {
  local want_version=$1 file
  # Every file of the zip, in the same place below the program folder.
  while read -r file; do
    cmp -s "$windows_build/program/zip/$file" "$install_dir/$file" || fail "$want_version: $install_dir/$file is not the release's"
  done < <(cd "$windows_build/program/zip" && find . -type f | sed 's|^\./||')
  [ -f "$install_dir/ferrowick.exe" ] && [ -f "$install_dir/ferrowick.com" ] || fail "$want_version: no ferrowick.exe and ferrowick.com in $install_dir"
  [ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
  settled_apps_entries "$want_version|Ferrowick Service-Werkzeuge"
  [ "$(apps_entries)" = "$want_version|Ferrowick Service-Werkzeuge" ] ||
    fail "installed apps list [$(apps_entries | tr '\n' ' ')], want the one entry $want_version|Ferrowick Service-Werkzeuge"
  [ "$(program_version)" = "ferrowick ${version%.*} (build ${version##*.})" ] ||
    fail "ferrowick.com --version from the install folder says \"$(program_version)\""
}

# A product left by an interrupted run would make this install a repair.
cleanup_products() {
  local code
  for code in $(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | tr -d '\r' |
                grep -o '{[0-9A-F-]*}$'); do
    if wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" /v DisplayName 2>/dev/null |
         grep -q 'Ferrowick-Updater'; then
      wine msiexec /x "$code" /qn >/dev/null 2>&1 || true
    fi
  done
}
cleanup_products
[ -z "$(apps_entries)" ] || { echo "a Ferrowick-Updater is installed in $WINEPREFIX and cannot be removed" >&2; exit 1; }

step "install $msi"
msiexec /i "$msi" || fail "msiexec /i failed: $(cat "$work/msiexec.log")"
check_installed "$version"
link_names "$shortcut" "$local_app_data\\Programs\\Ferrowick\\ferrowick.exe" || fail "the Start-menu entry does not start ferrowick.exe"
link_names "$shortcut" "$local_app_data\\ferrowick" || fail "the Start-menu entry names no working folder $local_app_data\\ferrowick"

step "the Start-menu entry opens the dialog in the working folder"
wine start "$(winepath -w "$shortcut")" >/dev/null 2>&1
for _ in $(seq 120); do
  [ -s "$work_folder/fk.ini" ] && break
  sleep 0.5
done
[ "$(od -An -c "$work_folder/fk.ini" 2>/dev/null | tr -s ' \n' ' ')" = "$(printf '$Path\r\nC:\\bak\\\r\n$Port\r\nCOM1\r\n$Name\r\nFK1\r\n' | od -An -c | tr -s ' \n' ' ')" ] ||
  fail "the dialog made no default fk.ini in $work_folder"
[ ! -e "$install_dir/fk.ini" ] || fail "the dialog made fk.ini in the program folder"
wine taskkill /f /im ferrowick.exe >/dev/null 2>&1 || fail "no ferrowick.exe ran from the Start-menu entry"

# What the user keeps: the settings (now the user's own), a backup, an
# outbox item, the history.
printf '$Path\r\nC:\\bak\\\r\n$Port\r\nCOM7\r\n$Name\r\nFK1\r\n' >"$work_folder/fk.ini"
mkdir -p "$work_folder/bak/FK1/2027.01.04_06.00" "$work_folder/outbox/1"
printf 'Modul\n' >"$work_folder/bak/FK1/2027.01.04_06.00/EEP1.bin"
printf 'Protokoll\n' >"$work_folder/outbox/1/log.txt"
printf '{"run":1}\n' >"$work_folder/history.jsonl"
(cd "$work_folder" && find . -type f | sort | xargs sha256sum) >"$work/user-data"
user_data_kept() { (cd "$work_folder" 2>/dev/null && find . -type f | sort | xargs sha256sum) | cmp -s - "$work/user-data"; }

step "a newer package ($newer_version) replaces it"
"$source_dir/packaging/make-msi" "$windows_build/program/zip" "$work/newer.msi" "$newer_version"
msiexec /i "$work/newer.msi" || fail "msiexec /i of the newer package failed: $(cat "$work/msiexec.log")"
check_installed "$newer_version"
user_data_kept || fail "the upgrade changed the user's files in $work_folder"

step "remove it"
msiexec /x "$work/newer.msi" || fail "msiexec /x failed: $(cat "$work/msiexec.log")"
[ ! -e "$install_dir" ] || fail "the program folder is left: $(ls -A "$install_dir" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
settled_apps_entries ""
[ -z "$(apps_entries)" ] || fail "the installed-apps entry is left: $(apps_entries)"
user_data_kept || fail "removing the program took or changed the user's files in $work_folder"

[ "$failures" = 0 ] || exit 1
echo "msi: installed, started from the Start menu, upgraded to $newer_version, removed; the user's files stayed"
