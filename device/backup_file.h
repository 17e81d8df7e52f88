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

// Creates `path` only when it does not exist, writes `bytes` and flushes
// them to the disk. An existing file is never touched (kAlreadyExists); a
// file whose writing failed is removed again (kIoError). Errors name the path.
Result<void> WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace fw
