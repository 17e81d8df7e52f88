#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/messages.h"
#include "operations/dropped_file.h"

namespace fw {

Result<DroppedFile> ReadDroppedFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Fail(ErrorCode::kIoError, path.string() + ": " + std::string(messages::kNotARegularFile));
  }
  DroppedFile file;
  file.lastWrite = std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec));
  file.size = static_cast<std::uint64_t>(info.st_size);
  if (!file.Fits(buffer)) {
    ::close(fd);
    return file;
  }
  std::size_t got = 0;
  for (;;) {
    const ssize_t chunk = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk < 0) {
      const int readErrno = errno;
      ::close(fd);
      return Fail(ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(readErrno));
    }
    got += static_cast<std::size_t>(chunk);
    if (chunk == 0 || got == buffer.size()) break;
  }
  ::close(fd);
  // What was read is the file, should it have changed since fstat.
  file.size = got;
  return file;
}

}  // namespace fw
