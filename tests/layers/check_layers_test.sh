#!/usr/bin/env bash
# scripts/check-layers must name each kind of crossing in a small tree made
# here, and pass the same tree once the crossings are gone.
set -euo pipefail
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{device,server,core,sim,app,outbox,history,operations,dialog,cli}
printf '#include "server/ftp_session.h"\n' >"$tree/device/link.cpp"
printf '#include <cstdint>\n#include "device/serial_link.h"\n' >"$tree/server/upload.cpp"
printf '#include <QString>\n' >"$tree/core/text.cpp"
printf '#include "device/protocol_codes.h"\n#include "core/text.h"\n' >"$tree/sim/device.cpp"
printf '#include <QtWidgets/QDialog>\n#include "server/ftp_session.h"\n' >"$tree/app/dialog.cpp"
printf '#include "history/service_history.h"\n#include "operations/operations.h"\n' >"$tree/outbox/outbox.cpp"
printf '#include "dialog/dialog_session.h"\n#include "outbox/outbox.h"\n' >"$tree/operations/backup.cpp"
printf '#include "cli/cli.h"\n' >"$tree/dialog/session.cpp"
printf '#include "core/text.h"\n#include "dialog/dialog_session.h"\n#include "app/dialog.h"\n' >"$tree/cli/cli.cpp"

# Exactly these: app/ may use Qt and server/, sim/ may take the protocol codes.
# The Qt line of app/dialog.cpp is the one that must not be listed.
# shellcheck source=tests/support/checker_listing.sh
source "$(dirname "$0")/../support/checker_listing.sh"
expect_listing check_layers_test "$checker" "$tree" \
  "device/link.cpp:1: device/ includes server/: server/ftp_session.h" \
  "server/upload.cpp:2: server/ includes device/: device/serial_link.h" \
  "core/text.cpp:1: Qt outside app/: QString" \
  "sim/device.cpp:2: sim/ includes host code: core/text.h" \
  "outbox/outbox.cpp:1: outbox/ includes history/: history/service_history.h" \
  "outbox/outbox.cpp:2: outbox/ includes operations/: operations/operations.h" \
  "operations/backup.cpp:1: operations/ includes dialog/: dialog/dialog_session.h" \
  "dialog/session.cpp:1: dialog/ includes cli/: cli/cli.h" \
  "cli/cli.cpp:3: cli/ includes app/: app/dialog.h"

rm "$tree/device/link.cpp" "$tree/server/upload.cpp" "$tree/core/text.cpp" "$tree/sim/device.cpp" \
  "$tree/outbox/outbox.cpp" "$tree/operations/backup.cpp" "$tree/dialog/session.cpp"
sed -i '/app\/dialog.h/d' "$tree/cli/cli.cpp"
"$checker" "$tree" >/dev/null || { echo "check_layers_test: a tree without crossings failed"; exit 1; }
echo "check_layers_test: ok"
