#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/durable_file.h"
#include "core/messages.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

Error FileError(ErrorCode code, std::string_view step, const fs::path& path, int error) {
  return Error{code, messages::FileStep(step, path.string()) + ": " + messages::SystemReason(error)};
}

Result<void> WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(ErrorCode::kIoError, messages::SystemReason(written < 0 ? errno : EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// The rename is only on the disk once the folder is. File systems that
// cannot flush a folder (EINVAL) keep their names in their own way.
int FlushFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return result;
}

// Gives the temporary its final name unless that name exists. renameat2
// does it in one step; where the file system does not offer it, link()
// refuses an existing name just as well and the temporary name goes after.
int PublishNoReplace(const fs::path& temporary, const fs::path& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(temporary.c_str(), path.c_str()) != 0) return errno;
  ::unlink(temporary.c_str());
  return 0;
}

}  // namespace

Result<void> WriteNewFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // An existing file is left alone before any work is done for it.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string name = (folder / ("." + path.filename().string() + std::string(kTemporaryMarker) + "XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(FileError(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepCreate, path, error));
  }
  const fs::path temporary(name);
  auto abandon = [&](std::string_view step, int error) {
    ::unlink(temporary.c_str());
    return Fail(FileError(ErrorCode::kIoError, step, path, error));
  };
  // mkstemp makes the file private; a backup or fk.ini is an ordinary file.
  if (::fchmod(fd, 0644) != 0) {
    const int error = errno;
    ::close(fd);
    return abandon(messages::kStepSetMode, error);
  }
  if (auto written = WriteAll(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepWrite, path.string()) + ": " + written.error().message);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return abandon(messages::kStepFlush, error);
  }
  if (::close(fd) != 0) return abandon(messages::kStepClose, errno);
  if (const int error = PublishNoReplace(temporary, path); error != 0) {
    ::unlink(temporary.c_str());
    if (error == EEXIST) return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
    return Fail(Error{ErrorCode::kIoError, messages::FileMove(temporary.string(), path.string()) + ": " +
                                               messages::SystemReason(error)});
  }
  if (const int error = FlushFolder(folder); error != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepFlushFolder, folder, error));
  }
  return {};
}

Result<void> ReplaceFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes, FileReaders readers) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string name = (folder / ("." + path.filename().string() + std::string(kTemporaryMarker) + "XXXXXX")).string();
  // mkstemp creates the file with mode 0600: private before the first byte.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(FileError(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepCreate, path, error));
  }
  const fs::path temporary(name);
  auto abandon = [&](std::string_view step, int error) {
    ::unlink(temporary.c_str());
    return Fail(FileError(ErrorCode::kIoError, step, path, error));
  };
  // The umask plays no part: the mode is what the file is meant to have.
  if (::fchmod(fd, readers == FileReaders::kOwnerOnly ? 0600 : 0644) != 0) {
    const int error = errno;
    ::close(fd);
    return abandon(messages::kStepSetMode, error);
  }
  if (auto written = WriteAll(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepWrite, path.string()) + ": " + written.error().message);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return abandon(messages::kStepFlush, error);
  }
  if (::close(fd) != 0) return abandon(messages::kStepClose, errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Fail(Error{ErrorCode::kIoError, messages::FileMove(temporary.string(), path.string()) + ": " +
                                               messages::SystemReason(error)});
  }
  if (const int error = FlushFolder(folder); error != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepFlushFolder, folder, error));
  }
  return {};
}

Result<void> MakePrivateFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat existing {};
    if (::stat(at.c_str(), &existing) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      return Fail(FileError(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepCreate, *it, error));
    }
    // The umask may only take bits away; 0700 is what is meant either way.
    if (::chmod(it->c_str(), 0700) != 0) return Fail(FileError(ErrorCode::kIoError, messages::kStepSetMode, *it, errno));
  }
  return {};
}

}  // namespace fw
