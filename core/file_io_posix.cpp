#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/file_descriptor_posix.h"
#include "core/file_io.h"
#include "core/messages.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

Error FileError(ErrorCode code, std::string_view step, const fs::path& path, int error) {
  return Error{code, messages::FileStep(step, path.string()) + ": " + messages::SystemReason(error)};
}

Result<std::string> ReadWhole(int fd, std::size_t maxBytes) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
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

// The rename is only on the disk once the folder is. File systems that
// cannot flush a folder (EINVAL) keep their names in their own way.
int FlushFolder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsOpen()) return errno;
  return ::fsync(fd.Get()) == 0 || errno == EINVAL ? 0 : errno;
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

fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The first half of every durable write: `bytes` in a new temporary beside
// `path` with `mode`, flushed and closed. Any failure removes the temporary;
// the messages name `path`, the file the user asked for.
Result<fs::path> WriteTemporary(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  std::string name =
      (FolderOf(path) / ("." + path.filename().string() + std::string(kTemporaryMarker) + "XXXXXX")).string();
  // mkstemp creates the file with mode 0600: private before the first byte.
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.IsOpen()) {
    const int error = errno;
    return Fail(FileError(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepCreate, path, error));
  }
  const fs::path temporary(name);
  auto abandon = [&](std::string_view step, int error) {
    ::unlink(temporary.c_str());
    return Fail(FileError(ErrorCode::kIoError, step, path, error));
  };
  // The umask plays no part: the mode is what the file is meant to have.
  if (::fchmod(fd.Get(), mode) != 0) return abandon(messages::kStepSetMode, errno);
  if (const int error = WriteAll(fd.Get(), bytes); error != 0) return abandon(messages::kStepWrite, error);
  if (::fsync(fd.Get()) != 0) return abandon(messages::kStepFlush, errno);
  if (const int error = fd.Close(); error != 0) return abandon(messages::kStepClose, error);
  return temporary;
}

Error MoveError(const fs::path& temporary, const fs::path& path, int error) {
  return Error{ErrorCode::kIoError, messages::FileMove(temporary.string(), path.string()) + ": " + messages::SystemReason(error)};
}

}  // namespace

int FileDescriptor::Close() {
  const int result = ::close(m_fd);
  m_fd = -1;
  return result == 0 ? 0 : errno;
}

int WriteAll(int fd, std::span<const std::uint8_t> bytes, std::size_t* written) {
  std::size_t done = 0;
  int result = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      result = count < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  if (written != nullptr) *written = done;
  return result;
}

Result<std::string> ReadBoundedFile(const fs::path& file, std::size_t maxBytes) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return Fail(errno == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::SystemReason(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) == 0 && S_ISDIR(info.st_mode)) return Fail(ErrorCode::kIoError, messages::SystemReason(EISDIR));
  return ReadWhole(fd.Get(), maxBytes);
}

Result<std::string> ReadRegularFile(const fs::path& file, std::size_t maxBytes) {
  // O_NOFOLLOW refuses a link in the last place; O_NONBLOCK keeps a pipe
  // from holding the open until a writer comes.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.IsOpen()) {
    if (errno == ELOOP) return Fail(ErrorCode::kInvalidArgument, std::string(messages::kNotARegularFile));
    return Fail(errno == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::SystemReason(errno));
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return Fail(ErrorCode::kIoError, messages::SystemReason(errno));
  if (!S_ISREG(info.st_mode)) return Fail(ErrorCode::kInvalidArgument, std::string(messages::kNotARegularFile));
  return ReadWhole(fd.Get(), maxBytes);
}

Result<FileSizeAndTime> ReadFileInto(const fs::path& path, std::span<std::uint8_t> buffer) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return Fail(ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Fail(ErrorCode::kIoError, path.string() + ": " + std::string(messages::kNotARegularFile));
  }
  FileSizeAndTime facts;
  facts.lastWrite = std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec));
  facts.size = static_cast<std::uint64_t>(info.st_size);
  if (!facts.Fits(buffer)) return facts;
  std::size_t got = 0;
  for (;;) {
    const ssize_t chunk = ::read(fd.Get(), buffer.data() + got, buffer.size() - got);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk < 0) return Fail(ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(errno));
    got += static_cast<std::size_t>(chunk);
    if (chunk == 0 || got == buffer.size()) break;
  }
  facts.size = got;
  return facts;
}

std::FILE* OpenForReadingBytes(const fs::path& file) { return std::fopen(file.c_str(), "rb"); }

Result<void> WriteNewFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // An existing file is left alone before any work is done for it.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
  }
  // A backup or fk.ini is an ordinary file, readable by all.
  auto temporary = WriteTemporary(path, bytes, 0644);
  if (!temporary) return Fail(temporary.error());
  if (const int error = PublishNoReplace(*temporary, path); error != 0) {
    ::unlink(temporary->c_str());
    if (error == EEXIST) return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
    return Fail(MoveError(*temporary, path, error));
  }
  if (const int error = FlushFolder(FolderOf(path)); error != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepFlushFolder, FolderOf(path), error));
  }
  return {};
}

Result<void> MoveFolderDurably(const fs::path& from, const fs::path& to) {
  // rename() refuses a folder of that name that holds anything.
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(MoveError(from, to, errno));
  if (const int error = FlushFolder(FolderOf(to)); error != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepFlushFolder, FolderOf(to), error));
  }
  return {};
}

Result<void> ReplaceFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes, FileReaders readers) {
  auto temporary = WriteTemporary(path, bytes, readers == FileReaders::kOwnerOnly ? 0600 : 0644);
  if (!temporary) return Fail(temporary.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary->c_str());
    return Fail(MoveError(*temporary, path, error));
  }
  if (const int error = FlushFolder(FolderOf(path)); error != 0) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepFlushFolder, FolderOf(path), error));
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

void PrepareOwnerOnlyFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  // An existing file keeps its mode through open(); a trace written over an
  // older one must not stay readable by others.
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace fw
