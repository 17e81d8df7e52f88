/*
 * Reads a whole file into memory up to a byte limit: ReadBoundedFile opens it and turns folders
 * away, ReadWhole drains the descriptor, and the opener then closes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_read.h"
#include "core/messages.h"
#include "core/settings_file.h"

namespace fw {
namespace {

Result<std::string> ReadWhole(int fd, std::size_t maxBytes) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    // Checked before each read, so exactly maxBytes still passes. With a limit of 5000, a
    // 9000-byte file fails once two 4096-byte chunks are in.
    if (bytes.size() > maxBytes) return Fail(ErrorCode::kTooLarge, messages::FileLargerThan(maxBytes));
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrorCode::kIoError, messages::SystemReason(errno));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace

Result<std::string> ReadBoundedFile(const std::filesystem::path& file, std::size_t maxBytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(errno == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::SystemReason(errno));
  struct stat info {};
  // A folder opens without error for reading, so it is caught here.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Fail(ErrorCode::kIoError, messages::SystemReason(EISDIR));
  }
  auto bytes = ReadWhole(fd, maxBytes);
  ::close(fd);
  return bytes;
}

std::FILE* OpenForReadingBytes(const std::filesystem::path& file) { return std::fopen(file.c_str(), "rb"); }

}  // namespace fw
