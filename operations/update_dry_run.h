#pragma once

#include <string>
#include <vector>

#include "operations/install_firmware.h"
#include "operations/operations.h"

namespace fw {

// What `update --dry-run` found out.
struct UpdatePlan {
  FirmwarePlan firmware = FirmwarePlan::kNoFirmware;
  // Below the first firmware version that takes firmware from the server
  // the Update writes none, whatever the server holds.
  bool deviceTakesFirmware = true;
  int firstFirmwareVersion = 0;  // the version from which it does
  std::vector<PlannedImage> images;  // in the order the Update would write them
};

// The Update as far as it can go without changing anything: identifies the
// device, logs in to its firmware account and lists the images the Update
// would write, then ends the device's session with the end code. It reads
// no log, downloads and writes no image, stores nothing on the server,
// checks for no new program and records no run. kCompleted when the list is
// what the Update would work through; kFailed when the Update could not get
// that far (no settings, no device, a set it would refuse).
OperationOutcome OnUpdateDryRun(OperationContext& context, const std::string& portName, UpdatePlan& plan);

}  // namespace fw
