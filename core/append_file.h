#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"

namespace fw {

// A file that grows at its end only, one whole piece at a time (the service
// history's lines). It is held under an exclusive lock from opening to
// closing, so two runs on one PC append one after the other and each reads
// what the other wrote before it adds its own. The lock binds only those
// who take it: readers read at any time and see whole appends, since each
// append is a single write.
class AppendFile {
 public:
  // Opens `file` for reading and appending, creating it when missing (owner
  // only, in a folder that must exist), and waits for the lock. Errors
  // (kNotFound for a missing folder, kIoError) name the path in German.
  static Result<AppendFile> Open(const std::filesystem::path& file);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  // Closes the file, which releases the lock.
  ~AppendFile();

  Result<std::uint64_t> Size();
  // Up to `count` bytes from `offset` on; fewer at the end of the file.
  Result<std::string> ReadAt(std::uint64_t offset, std::size_t count);
  // Cuts the file to `size` bytes and flushes it to the disk.
  Result<void> Truncate(std::uint64_t size);
  // kToDisk: Append returns only once the bytes are on the disk.
  // kToSystem: once the system holds them, so that a kill of this process
  // no longer loses them and a power loss may; a run of such appends is
  // closed by Flush().
  enum class Flush { kToDisk, kToSystem };
  // Writes `bytes` at the end in one write.
  Result<void> Append(std::span<const std::uint8_t> bytes, Flush flush = Flush::kToDisk);
  // Puts every earlier append on the disk.
  Result<void> FlushToDisk();

 private:
  struct Handle;
  AppendFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> m_handle;
};

}  // namespace fw
