#!/usr/bin/env bash
# scripts/cache-lock with a short stand-in for the library build: two
# "builds" started together on one cache must run one after the other (the
# second waits and says so), and each must find its work folder as it left
# it, never removed by the other.
set -euo pipefail
lock_script=$1
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT

say() { echo "$build_name: $*"; }

stand_in_build() {
  local name=$1
  build_name=$name
  # shellcheck source=/dev/null
  source "$lock_script"
  hold_cache_lock "$cache" say
  echo "$name start" >>"$cache/order"
  # What build-windows does to a stale work folder: remove, remake, fill.
  rm -rf "$cache/work"
  mkdir -p "$cache/work"
  echo "$name" >"$cache/work/owner"
  sleep 0.5
  if [ "$(cat "$cache/work/owner")" != "$name" ]; then
    echo "$name: its work folder was changed by another build" >>"$cache/failures"
  fi
  echo "$name end" >>"$cache/order"
}

stand_in_build A >"$cache/a.out" 2>&1 &
first=$!
# The first takes the lock before the second starts.
for _ in $(seq 1 100); do [ -s "$cache/order" ] && break; sleep 0.02; done
stand_in_build B >"$cache/b.out" 2>&1 &
second=$!
wait "$first" "$second"

status=0
if [ -e "$cache/failures" ]; then cat "$cache/failures"; status=1; fi
expected=$'A start\nA end\nB start\nB end'
if [ "$(cat "$cache/order")" != "$expected" ]; then
  echo "the builds overlapped:"; cat "$cache/order"; status=1
fi
if ! grep -q "B: another build is using $cache; waiting" "$cache/b.out"; then
  echo "the waiting build did not say why it waits:"; cat "$cache/b.out"; status=1
fi
# A build started by a script that already holds the lock (test-windows
# running build-windows) goes on under it instead of waiting for itself.
if ! timeout 5 bash -c "source '$lock_script'; hold_cache_lock '$cache' echo; bash -c \"source '$lock_script'; hold_cache_lock '$cache' echo\"; true"; then
  echo "a build under its caller's lock waited for that lock"; status=1
fi
# A lock left by a killed build does not block the next one.
# shellcheck source=/dev/null
{ ( source "$lock_script"; hold_cache_lock "$cache" echo; kill -9 $BASHPID ); } 2>/dev/null || true
if ! timeout 5 bash -c "source '$lock_script'; hold_cache_lock '$cache' echo"; then
  echo "the lock of a killed build was not released"; status=1
fi
exit "$status"
