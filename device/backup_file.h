#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/result.h"

namespace fw {

// The file name of a module's backup, "<index>_<name>.bin". `header` is the
// module's first bytes as received (at most 16): the name is bytes 1 to 15
// up to the first zero, code page 1252, with '\', '/', ':' and control
// bytes (below 0x20, 0x7F) made '_' so the name stays one plain file inside
// the backup folder that the upload can carry. It is returned as UTF-8.
std::string BackupFileName(int index, std::span<const std::uint8_t> header);

// Creates `path` only when it does not exist, with `bytes`. The file takes
// its name only when it is whole and on the disk, so an interrupted backup
// never leaves a short module file that looks complete. An existing file is
// never touched (kAlreadyExists); on any failure nothing is left behind
// (kNotFound, kIoError). Errors name the path.
Result<void> WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Removes what interrupted backups left in the stamp folders of
// `deviceFolder` (the folder named after the device under the backup root):
// the temporaries of module files, nothing else. Returns how many.
std::size_t RemoveInterruptedBackupFiles(const std::filesystem::path& deviceFolder);

}  // namespace fw
