#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace fw {

// A file dropped on the program, as far as the image builder needs it.
struct DroppedFile {
  // The file's size; when it exceeds the buffer nothing was read.
  std::uint64_t size = 0;
  // Whole seconds: a file may claim any time at all, and the image header
  // counts seconds anyway.
  std::chrono::sys_seconds lastWrite;
  bool Fits(std::span<const std::uint8_t> buffer) const { return size <= buffer.size(); }
};

// Reads the regular file `path` whole into `buffer` (opened once, read in
// large chunks). A file larger than the buffer is not read: its size tells.
// Errors (kIoError) are "PATH: reason" in German, or "PATH: " and
// messages::kNotARegularFile for a folder or a device.
Result<DroppedFile> ReadDroppedFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer);

}  // namespace fw
