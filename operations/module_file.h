#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "device/device_commands.h"

namespace fw {

// The file name of a module's backup, "<index>_<name>.bin". `moduleName` is
// the name as the device keeps it (ModuleMemory::name, code page 1252), with
// '\', '/', ':' and control bytes (below 0x20, 0x7F) made '_' so the name
// stays one plain file inside the backup folder that the upload can carry.
// It is returned as UTF-8.
std::string ModuleFileName(int index, std::string_view moduleName);

// Creates `path` only when it does not exist, with `bytes`. The file takes
// its name only when it is whole and on the disk, so an interrupted backup
// never leaves a short module file that looks complete. An existing file is
// never touched (kAlreadyExists); on any failure nothing is left behind
// (kNotFound, kIoError). Errors name the path.
Result<void> WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Stores module `index` as read from the device as a new file
// "<index>_<name>.bin" in `folder`. Returns the file written; errors name
// the module as the read's do.
Result<std::filesystem::path> WriteModuleFile(const std::filesystem::path& folder, int index,
                                              const ModuleMemory& module);

// Removes what interrupted backups left in the stamp folders of
// `deviceFolder` (the folder named after the device under the backup root):
// the temporaries of module files, nothing else. Returns how many.
std::size_t RemoveInterruptedBackupFiles(const std::filesystem::path& deviceFolder);

}  // namespace fw
