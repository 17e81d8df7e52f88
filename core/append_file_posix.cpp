#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/append_file.h"
#include "core/file_descriptor_posix.h"
#include "core/messages.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

Error FileError(ErrorCode code, std::string_view step, const fs::path& path, int error) {
  return Error{code, messages::FileStep(step, path.string()) + ": " + messages::SystemReason(error)};
}

}  // namespace

struct AppendFile::Handle {
  FileDescriptor fd;
  fs::path path;
};

Result<AppendFile> AppendFile::Open(const fs::path& file) {
  // O_APPEND puts every write at the end as it is then, whoever else wrote.
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC;
  bool created = true;
  int fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(file.c_str(), flags);
  }
  if (fd < 0) {
    const int error = errno;
    return Fail(FileError(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepOpen, file, error));
  }
  std::unique_ptr<Handle> handle(new Handle{FileDescriptor(fd), file});
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(FileError(ErrorCode::kIoError, messages::kStepLock, file, errno));
  }
  if (created) {
    // The new name is only on the disk once its folder is; file systems
    // that cannot flush a folder (EINVAL) keep names in their own way.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.IsOpen() && ::fsync(folderFd.Get()) != 0 && errno != EINVAL) {
      return Fail(FileError(ErrorCode::kIoError, messages::kStepFlushFolder, folder, errno));
    }
  }
  return AppendFile(std::move(handle));
}

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<std::uint64_t> AppendFile::Size() {
  struct stat info {};
  if (::fstat(m_handle->fd.Get(), &info) != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepRead, m_handle->path, errno));
  }
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::string> AppendFile::ReadAt(std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t chunk = ::pread(m_handle->fd.Get(), bytes.data() + got, count - got, static_cast<off_t>(offset + got));
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk < 0) return Fail(FileError(ErrorCode::kIoError, messages::kStepRead, m_handle->path, errno));
    if (chunk == 0) break;
    got += static_cast<std::size_t>(chunk);
  }
  bytes.resize(got);
  return bytes;
}

Result<void> AppendFile::Truncate(std::uint64_t size) {
  if (::ftruncate(m_handle->fd.Get(), static_cast<off_t>(size)) != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepTruncate, m_handle->path, errno));
  }
  if (::fsync(m_handle->fd.Get()) != 0) return Fail(FileError(ErrorCode::kIoError, messages::kStepFlush, m_handle->path, errno));
  return {};
}

Result<void> AppendFile::Append(std::span<const std::uint8_t> bytes, Flush flush) {
  if (const int error = WriteAll(m_handle->fd.Get(), bytes); error != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepWrite, m_handle->path, error));
  }
  if (flush == Flush::kToSystem) return {};
  return FlushToDisk();
}

Result<void> AppendFile::FlushToDisk() {
  if (::fsync(m_handle->fd.Get()) != 0) return Fail(FileError(ErrorCode::kIoError, messages::kStepFlush, m_handle->path, errno));
  return {};
}

}  // namespace fw
