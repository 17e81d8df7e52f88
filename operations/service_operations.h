#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "device/device_commands.h"
#include "device/identity.h"
#include "operations/operations.h"

namespace fw {

// The service commands' device sequences. Each goes in through the door
// (OpenIdentifiedDevice), runs its one command and closes the port without
// an end code: the device is left as after any identification, ready for
// the next command. Every failure has been shown through context.feedback;
// the error carries its reason for the caller's record. None needs the
// server: context.server may be missing.

// Identifies the device and closes the port.
Result<DeviceIdentity> IdentifyOnPort(OperationContext& context, const std::string& portName);

// Reads the device log. The bytes lie in the context's transfer buffer and
// stay valid until its next transfer; a device that keeps no log gives an
// empty log.
Result<DeviceLog> ReadLogOnPort(OperationContext& context, const std::string& portName);

// Reads module `index` and keeps it as the backup keeps its modules, as a
// new file "<index>_<name>.bin" in `folder`, written while the port is still
// open. A module the device does not report is refused before the read.
// Returns the file written.
Result<std::filesystem::path> ReadModuleOnPort(OperationContext& context, const std::string& portName, int index,
                                               const std::filesystem::path& folder);

// Writes the framed `image` under `name` with `headerTime`, marked on the
// port while it runs (ImageWriteMarker). The outcome says how the write
// ended; a write the device did not take up has been told, one with an
// abandoned block has shown its own messages. The error is the door's.
Result<ImageWriteOutcome> WriteImageOnPort(OperationContext& context, const std::string& portName,
                                           std::span<const std::uint8_t> image, std::string_view name,
                                           std::chrono::system_clock::time_point headerTime);

}  // namespace fw
