#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "core/state.h"
#include "device/serial_link.h"

namespace fw {

// Identify (0x30): reads the 22-byte identity record and sets
// state.deviceFolder, devicePassword, moduleCount and firmwareVersion.
// 1 on success; 0 after "FK-Communication Error" was shown and the port
// closed, with the four values unchanged.
int IdentifyDevice(SerialLink& link, ProgramState& state);

// Read log (0x95): the log into the transfer buffer, state.logLength set.
// An error (no 0x6A, or a byte missing in the middle) leaves logLength 0,
// so no log from an incomplete read can be uploaded.
Result<void> ReadDeviceLog(SerialLink& link, ProgramState& state);

// Read module (0x90) `index` and store its data as a new file
// "<index>_<name>.bin" in state.backupFolder. Returns the file written.
Result<std::filesystem::path> ReadModuleMemory(SerialLink& link, ProgramState& state, int index);

// Image write (0x55) of the framed image in the transfer buffer
// (state.transferLength bytes). 0: the device took it (or answered 0xA5);
// 1: no 0xAA to the command or no 0xA0/0xA5 to the header; 2: a block was
// abandoned (its message shown).
int SendImage(SerialLink& link, ProgramState& state, std::string_view name,
              std::chrono::system_clock::time_point fileTime);

}  // namespace fw
