#!/usr/bin/env bash
# scripts/check-layers must name each kind of crossing in a small tree made
# here, and pass the same tree once the crossings are gone.
set -euo pipefail
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{device,server,core,sim,app}
printf '#include "server/ftp_session.h"\n' >"$tree/device/link.cpp"
printf '#include <cstdint>\n#include "device/serial_link.h"\n' >"$tree/server/upload.cpp"
printf '#include <QString>\n' >"$tree/core/text.cpp"
printf '#include "device/protocol_codes.h"\n#include "core/text.h"\n' >"$tree/sim/device.cpp"
printf '#include <QtWidgets/QDialog>\n#include "server/ftp_session.h"\n' >"$tree/app/dialog.cpp"

status=0
output=$("$checker" "$tree" 2>&1) || status=$?
expected=(
  "device/link.cpp:1: device/ includes server/: server/ftp_session.h"
  "server/upload.cpp:2: server/ includes device/: device/serial_link.h"
  "core/text.cpp:1: Qt outside app/: QString"
  "sim/device.cpp:2: sim/ includes host code: core/text.h"
)
fail() { echo "check_layers_test: $*"; echo "--- output:"; echo "$output"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status, not 1"
for line in "${expected[@]}"; do
  grep -qxF "$line" <<<"$output" || fail "missing: $line"
done
# Exactly these: app/ may use Qt and server/, sim/ may take the protocol codes.
[ "$(grep -c ': ' <<<"$output")" = "$((${#expected[@]} + 1))" ] || fail "more lines than the crossings"

rm "$tree/device/link.cpp" "$tree/server/upload.cpp" "$tree/core/text.cpp" "$tree/sim/device.cpp"
"$checker" "$tree" >/dev/null || fail "a tree without crossings failed"
echo "check_layers_test: ok"
