#include "server/self_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/trace.h"
#include "server/ftp_listing.h"

namespace fw {
namespace {

// A .minisig file is four short lines; minisign caps the trusted comment at
// 8 KiB. Anything much larger is not a signature.
constexpr std::size_t kMaxSignatureFileBytes = 64 * 1024;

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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }
  // Closes now, so that a failing close (a delayed write error) is seen.
  int Close() {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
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
  while (written < image.size()) {
    const ssize_t count = ::write(fd.Get(), image.data() + written, image.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      const int error = count < 0 ? errno : ENOSPC;
      return Fail(ErrorCode::kIoError,
                  SystemError(messages::FileWriteAt(path.string(), written), error));
    }
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(fd.Get()) != 0) {
    const int error = errno;
    return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepFlush, path.string()), error));
  }
  if (fd.Close() != 0) {
    const int error = errno;
    return Fail(ErrorCode::kIoError, SystemError(messages::FileStep(messages::kStepClose, path.string()), error));
  }
  return {};
}

bool FolderIsWritable(const std::filesystem::path& folder) {
  // AT_EACCESS asks with the effective ids, the ones the renames run under;
  // a read-only mount or an immutable folder answers no even for root.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string ShortDetail(const Error& error) { return " (" + error.message + ")."; }

}  // namespace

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

std::filesystem::path OldProgramFile(const std::filesystem::path& programPath) {
  return programPath.parent_path() / (programPath.filename().string() + ".x.tmp");
}

std::filesystem::path NewProgramFile(const std::filesystem::path& programPath) {
  return programPath.parent_path() / (programPath.filename().string() + ".xxx.tmp");
}

void RemoveSelfUpdateLeftovers(const std::filesystem::path& programPath) {
  if (programPath.empty()) return;
  const std::filesystem::path folder = programPath.parent_path();
  const FolderLock lock(folder);
  if (!lock.Check()) return;
  ::unlink(OldProgramFile(programPath).c_str());
  ::unlink(NewProgramFile(programPath).c_str());
}

long BuildNumberFromFileName(std::string_view fileName) {
  constexpr std::size_t kExtensionLength = 4;
  if (fileName.size() <= kExtensionLength) return 0;
  const std::string number(fileName.substr(0, fileName.size() - kExtensionLength));
  return std::strtol(number.c_str(), nullptr, 10);
}

Result<void> VerifyDownloadedProgram(std::span<const std::uint8_t> image, std::size_t reportedSize,
                                     const MinisignPublicKey& key, const MinisignSignature& signature,
                                     std::string_view fileName) {
  if (image.empty()) return Fail(ErrorCode::kTransferIncomplete, std::string(messages::kNoByteReceived));
  if (reportedSize != 0 && image.size() != reportedSize) {
    return Fail(ErrorCode::kTransferIncomplete, messages::BytesReceivedOf(image.size(), reportedSize));
  }
  if (auto verified = VerifyMinisign(key, signature, image); !verified) return verified;
  if (!TrustedCommentNamesFile(signature.trustedComment, fileName)) {
    return Fail(ErrorCode::kVerificationFailed, messages::SignedForAnotherFile(signature.trustedComment));
  }
  return {};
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

SelfUpdateResult RunSelfUpdate(ProgramState& state, const ServerSettings& settings, Feedback& feedback,
                               Clock& clock, TraceLog* trace, const SelfUpdateOptions& options) {
  // Neither case can change within a run: the check counts as done.
  if (state.installedByPackage) {
    state.selfUpdateChecked = true;
    return SelfUpdateResult::kPackaged;
  }
  if (!settings.HasUpdateAccount()) {
    state.selfUpdateChecked = true;
    return SelfUpdateResult::kNotConfigured;
  }
  if (state.programPath.empty()) {
    feedback.Note(messages::kSelfUpdateNoProgramPath);
    return SelfUpdateResult::kNoProgramPath;
  }
  const std::filesystem::path folder = state.programPath.parent_path();
  RemoveSelfUpdateLeftovers(state.programPath);
  state.transferLength = 0;

  // Counted as checked from here on, whatever the server answers, so that
  // an unreachable server costs one attempt per run, not one per operation.
  state.selfUpdateChecked = true;
  FtpSession session(MakeAccount(settings, settings.updateUser, settings.updatePassword), options.timeouts, trace);
  if (auto connected = session.Connect(); !connected) {
    feedback.Note(messages::SelfUpdateDetail(connected.error().message));
    return SelfUpdateResult::kNoConnection;
  }

  auto entries = session.List();
  if (!entries) {
    feedback.Note(messages::SelfUpdateDetail(entries.error().message));
    return SelfUpdateResult::kNoProgramFile;
  }
  const FtpEntry* programEntry = nullptr;
  for (const FtpEntry& entry : *entries) {
    // A name that cannot go into a command (a control character, a path
    // separator) is passed over like a folder: it names no program file.
    if (!entry.isFolder && IsPlainName(entry.name) && !entry.name.ends_with(kSignatureFileSuffix)) {
      programEntry = &entry;
      break;
    }
  }
  if (programEntry == nullptr) {
    feedback.Note(messages::kSelfUpdateNoProgramFile);
    return SelfUpdateResult::kNoProgramFile;
  }
  const std::string fileName = programEntry->name;
  const long serverBuild = BuildNumberFromFileName(fileName);
  if (serverBuild == state.programBuild) return SelfUpdateResult::kUpToDate;
  if (const char* installed = std::getenv(kInstalledFileVariable); installed != nullptr && fileName == installed) {
    feedback.Note(messages::SelfUpdateInstalledJustNow(fileName, state.programBuild));
    return SelfUpdateResult::kUpToDate;
  }

  feedback.Note(messages::SelfUpdateOffer(fileName, serverBuild, state.programBuild));
  if (trace != nullptr) {
    trace->Text(TraceDirection::kNote, "self-update: the server offers " + fileName + " (build " +
                                           std::to_string(serverBuild) + "), this is build " +
                                           std::to_string(state.programBuild));
  }

  // A refusal closes the connection before the message, which may stay on
  // screen for a while.
  const auto refuse = [&](const std::string& text) {
    session.Close();
    // A stop asked for by the user is no failure of the update to report.
    if (OperationCancel().IsRequested()) return SelfUpdateResult::kNotReplaced;
    feedback.ShowMessage(text, MessageKind::kFailure);
    return SelfUpdateResult::kNotReplaced;
  };
  auto key = ParseMinisignPublicKey(settings.updatePublicKey);
  if (!key) {
    return refuse(key.error().code == ErrorCode::kConfigMissing
                      ? std::string(messages::kSelfUpdateNoPublicKey)
                      : std::string(messages::kSelfUpdateBadPublicKey) + ShortDetail(key.error()));
  }
  // Checked before the download, so a system-wide install is told at once
  // and nothing is written halfway.
  if (!FolderIsWritable(folder)) return refuse(std::string(messages::kSelfUpdateFolderNotWritable) + folder.string() + ".");

  // The signature comes first: it is small, and without it the program
  // file is not worth downloading. Its parsed form outlives the buffer.
  const std::string signatureName = fileName + std::string(kSignatureFileSuffix);
  auto signatureLength = session.Get(signatureName, state.Transfer().first(kMaxSignatureFileBytes));
  if (!signatureLength) {
    return refuse(std::string(messages::kSelfUpdateNoSignature) + signatureName + ShortDetail(signatureLength.error()));
  }
  auto signature = ParseMinisignSignature(
      std::string_view(reinterpret_cast<const char*>(state.transferBuffer.get()), *signatureLength));
  if (!signature) return refuse(std::string(messages::kSelfUpdateBadSignature) + fileName + ShortDetail(signature.error()));

  std::uint64_t reportedSize = 0;
  std::optional<ProgressReporter> progress;
  auto received = session.Get(fileName, state.Transfer(), [&](std::uint64_t done, std::uint64_t total) {
    if (total != 0) reportedSize = total;
    if (!progress) progress.emplace(feedback, clock, total);
    progress->Update(done);
  });
  if (progress) progress->Finish();
  if (!received) return refuse(std::string(messages::kSelfUpdateDownloadFailed) + fileName + ShortDetail(received.error()));
  state.transferLength = *received;
  const std::span<const std::uint8_t> image(state.transferBuffer.get(), state.transferLength);

  if (auto verified = VerifyDownloadedProgram(image, reportedSize, *key, *signature, fileName); !verified) {
    const std::string_view lead = verified.error().code == ErrorCode::kTransferIncomplete ? messages::kSelfUpdateDownloadFailed
                                                                                            : messages::kSelfUpdateBadSignature;
    return refuse(std::string(lead) + fileName + ShortDetail(verified.error()));
  }
  // A stop asked for by now keeps the old program; once the new one is
  // being written, writing and rename run to their end, a second signal
  // included, so the program path never holds a half-written file.
  if (OperationCancel().IsRequested()) return refuse(std::string(messages::kStopRequested));
  Result<void> replaced;
  {
    const UninterruptibleScope noStop;
    replaced = ReplaceProgramFile(state.programPath, image);
  }
  if (!replaced) return refuse(std::string(messages::kSelfUpdateReplaceFailed) + replaced.error().message);
  session.Close();
  ::setenv(kInstalledFileVariable, fileName.c_str(), 1);
  feedback.ShowMessage(messages::kProgramReplaced, MessageKind::kSuccess);
  return SelfUpdateResult::kReplaced;
}

}  // namespace fw
