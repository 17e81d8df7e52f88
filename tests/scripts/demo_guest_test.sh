#!/usr/bin/env bash
# scripts/demo is a guest on the machine it runs on:
# - its run against fk-sim and the local FTP server leaves the user's home
#   as it was (a history of the user's own already standing there included),
#   and keeps the simulated device's service history in its own folder;
# - the packages it installs (install-deps --for demo) hold no FTP daemon and
#   none of the tools only the tests use, while the test profile, which
#   scripts/test installs, still holds everything the demo needs.
#
#   demo_guest_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the profiles -----------------------------------------------------------
install_deps="$source_dir/scripts/install-deps"
mapfile -t demo < <("$install_deps" --for demo --list)
mapfile -t test < <("$install_deps" --for test --list)
mapfile -t default < <("$install_deps" --list)
[ ${#demo[@]} -gt 0 ] || fail "the demo profile lists no package"
for package in pure-ftpd proftpd-core vsftpd lintian clang libfuzzer-14-dev xvfb libgtest-dev; do
  printf '%s\n' "${demo[@]}" | grep -qx "$package" && fail "the demo profile installs $package"
done
for package in "${demo[@]}"; do
  printf '%s\n' "${test[@]}" | grep -qx "$package" || fail "the test profile lacks the demo's $package"
done
printf '%s\n' "${test[@]}" | grep -qx pure-ftpd || fail "the test profile lacks pure-ftpd"
[ "${default[*]}" = "${test[*]}" ] || fail "install-deps without --for is not the test profile"
"$install_deps" --for server --list >/dev/null 2>&1 && fail "an unknown profile is accepted"
grep -q 'install-deps --for demo' "$source_dir/scripts/demo" || fail "scripts/demo does not ask for the demo profile"

# --- the run ----------------------------------------------------------------
home="$scratch/home"
mkdir -p "$home/.local/share/ferrowick" "$home/.local/state/ferrowick" "$home/.config/ferrowick"
printf '{"operation":"backup","device":"REAL0DEVICE"}\n' >"$home/.local/share/ferrowick/history.jsonl"
chmod 600 "$home/.local/share/ferrowick/history.jsonl"
snapshot() { (cd "$home" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
snapshot >"$scratch/before"

out="$scratch/demo-output"
# The user's shell may name the program's places for real work; the demo
# must not follow them there either.
if ! env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
     HOME="$home" FERROWICK_HISTORY="$home/.local/share/ferrowick/history.jsonl" \
     FERROWICK_OUTBOX="$home/.local/share/ferrowick/outbox" \
     BUILD_DIR="$build_dir" DEMO_OUTPUT="$out" \
     "$source_dir/scripts/demo" --no-build >"$scratch/demo.log" 2>&1; then
  cat "$scratch/demo.log"
  fail "scripts/demo failed"
fi

snapshot >"$scratch/after"
if ! diff -u "$scratch/before" "$scratch/after"; then fail "the demo changed the user's home"; fi

# Its own history: the identify, update and backup of the simulated device.
history="$out/state/data/ferrowick/history.jsonl"
if [ -f "$history" ]; then
  records=$(wc -l <"$history")
  [ "$records" -ge 2 ] || fail "the demo's history holds $records records, expected its update and backup"
  grep -q REAL0DEVICE "$history" && fail "the demo's history holds the user's record"
else
  fail "the demo kept no history in its own folder ($history)"
fi

if [ "$failures" -gt 0 ]; then
  echo "--- demo output"
  cat "$scratch/demo.log"
  exit 1
fi
echo "ok"
