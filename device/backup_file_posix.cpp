#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/messages.h"
#include "device/backup_file.h"

namespace fw {
namespace {

Error FileError(ErrorCode code, const std::filesystem::path& path, std::string_view what, int error) {
  return Error{code, messages::FileStep(what, path.string()) + ": " + messages::SystemReason(error)};
}

}  // namespace

Result<void> WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) {
      return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
    }
    return Fail(FileError(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, path, messages::kStepCreate, error));
  }
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(FileError(ErrorCode::kIoError, path, messages::kStepWrite, error));
  };
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return abandon(written < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return Fail(FileError(ErrorCode::kIoError, path, messages::kStepWrite, error));
  }
  return {};
}

}  // namespace fw
