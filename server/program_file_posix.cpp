#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "core/file_descriptor_posix.h"
#include "core/messages.h"
#include "server/program_file.h"
#include "server/self_update.h"

namespace fw {
namespace {

std::string SystemError(const std::string& doing, int number) {
  return doing + ": " + messages::SystemReason(number);
}

// Removes the new-program file on every way out, unless the rename that
// puts it in place has succeeded.
class NewFileGuard {
 public:
  explicit NewFileGuard(std::filesystem::path path) : m_path(std::move(path)) {}
  ~NewFileGuard() {
    if (m_armed) ::unlink(m_path.c_str());
  }
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;
  void Dismiss() { m_armed = false; }

 private:
  std::filesystem::path m_path;
  bool m_armed = true;
};

// Two ferrowick processes may share a program folder (the dialog and a
// script). One must not delete or overwrite the temporary files of the
// other's replacement half-way, or the program path could end up empty or
// hold a half-written file; so both the replacement and the clean-up hold
// an exclusive lock on the folder. The lock ends with the process at the
// latest.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : m_folder(folder), m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd.Get() < 0) {
      m_error = errno;
    } else if (::flock(m_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      m_error = errno;
    }
  }

  Result<void> Check() const {
    if (m_error == 0) return {};
    if (m_error == EWOULDBLOCK) {
      return Fail(ErrorCode::kIoError, messages::SelfUpdateFolderBusy(m_folder.string()));
    }
    return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepLockFolder, m_folder.string()), m_error));
  }

  // A rename is only durable once the folder that holds both names is flushed.
  Result<void> Sync() const {
    if (::fsync(m_fd.Get()) != 0) {
      const int error = errno;
      return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepFlushFolder, m_folder.string()), error));
    }
    return {};
  }

 private:
  std::filesystem::path m_folder;
  FileDescriptor m_fd;
  int m_error = 0;
};

Result<void> WriteNewProgramFile(const std::filesystem::path& path, mode_t mode, std::span<const std::uint8_t> image) {
  // O_EXCL also refuses a symbolic link planted under the name, so the
  // write cannot be redirected to another file.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (fd.Get() < 0) {
    const int error = errno;
    return Fail(error == EEXIST ? ErrorCode::kAlreadyExists : ErrorCode::kIoError,
                SystemError(messages::FileStep(messages::kStepCreate, path.string()), error));
  }
  if (::fchmod(fd.Get(), mode) != 0) {
    const int error = errno;
    return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepSetMode, path.string()), error));
  }
  std::size_t written = 0;
  if (const int error = WriteAll(fd.Get(), image, &written); error != 0) {
    return Fail(ErrorCode::kIoError, SystemError(messages::FileWriteAt(path.string(), written), error));
  }
  if (::fsync(fd.Get()) != 0) {
    const int error = errno;
    return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepFlush, path.string()), error));
  }
  if (const int error = fd.Close(); error != 0) {
    return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepClose, path.string()), error));
  }
  return {};
}

}  // namespace

bool ProgramFolderIsWritable(const std::filesystem::path& folder) {
  // AT_EACCESS asks with the effective ids, the ones the renames run under;
  // a read-only mount or an immutable folder answers no even for root.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

Result<std::filesystem::path> ResolveProgramPath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Fail(ErrorCode::kNotFound, messages::FileStep(messages::kStepRead, "/proc/self/exe") + ": " + messages::SystemReason(error.value()));
  constexpr std::string_view kDeletedMark = " (deleted)";
  const std::string text = path.string();
  if (text.size() >= kDeletedMark.size() && text.ends_with(kDeletedMark)) {
    return Fail(ErrorCode::kNotFound, messages::ProgramFileGone(text));
  }
  return path;
}

void RemoveSelfUpdateLeftovers(const std::filesystem::path& programPath) {
  if (programPath.empty()) return;
  const std::filesystem::path folder = programPath.parent_path();
  const FolderLock lock(folder);
  if (!lock.Check()) return;
  ::unlink(OldProgramFile(programPath).c_str());
  ::unlink(NewProgramFile(programPath).c_str());
}

Result<void> ReplaceProgramFile(const std::filesystem::path& programPath, std::span<const std::uint8_t> image) {
  const std::filesystem::path folder = programPath.parent_path();
  const std::filesystem::path oldFile = OldProgramFile(programPath);
  const std::filesystem::path newFile = NewProgramFile(programPath);

  const FolderLock lock(folder);
  if (auto locked = lock.Check(); !locked) return locked;
  struct stat programStatus {};
  if (::stat(programPath.c_str(), &programStatus) != 0) {
    const int error = errno;
    return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepReadMode, programPath.string()), error));
  }
  // The new program is created anew, so a file left by someone else under
  // the name is never reused; if it can be removed it is, otherwise the
  // create below refuses.
  ::unlink(newFile.c_str());
  auto written = WriteNewProgramFile(newFile, programStatus.st_mode & 07777, image);
  if (!written && written.error().code == ErrorCode::kAlreadyExists) return written;
  NewFileGuard guard(newFile);
  if (!written) return written;
  if (auto synced = lock.Sync(); !synced) return synced;

  // The old program keeps a second name (a hard link) before the new one
  // takes the program path: at no instant is there no program under that
  // path. A name that cannot be taken over (a folder, an immutable file)
  // refuses the replacement before anything has moved.
  if (::unlink(oldFile.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    const int error = errno;
    return Fail(ErrorCode::kIoError, SystemError(messages::FileLink(programPath.string(), oldFile.string()), error));
  }
  if (::link(programPath.c_str(), oldFile.c_str()) != 0) {
    const int error = errno;
    return Fail(ErrorCode::kIoError, SystemError(messages::FileLink(programPath.string(), oldFile.string()), error));
  }
  // One atomic step: the path names the old program or the new one, never
  // neither. The running process keeps its mapping of the old file.
  if (::rename(newFile.c_str(), programPath.c_str()) != 0) {
    const int moveError = errno;
    ::unlink(oldFile.c_str());
    return Fail(ErrorCode::kIoError,
                SystemError(messages::FileMove(newFile.string(), programPath.string()), moveError));
  }
  guard.Dismiss();
  // The new program is in place for this run whatever the flush says; a
  // failed flush leaves the renames to the file system's next commit.
  (void)lock.Sync();
  return {};
}

void RememberInstalledFile(const std::string& fileName) { ::setenv(kInstalledFileVariable, fileName.c_str(), 1); }

void StartProgramInstead(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  ::execv(program.c_str(), argv.data());
  std::cerr << messages::ProgramNotStarted(program, errno) << '\n';
}

}  // namespace fw
