#include "server/backup_upload.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

Result<void> ReportFailure(Feedback& feedback, Error error) {
  error = WithContext(std::move(error), std::string(messages::kContextBackupUpload));
  // A login or a folder step cut by a stop reports itself as failed; the
  // stop is what happened, and no server error box is due.
  if (OperationCancel().IsRequested()) error.code = ErrorCode::kCancelled;
  if (error.code == ErrorCode::kCancelled) return Fail(std::move(error));
  feedback.ShowMessage(messages::ServerError(error.number), MessageKind::kFailure);
  feedback.Note(error.message);
  return Fail(std::move(error));
}

// The regular files of the folder, sorted by name so that every run sends
// them in the same order (the file system's own order is arbitrary).
// Folders, and links to folders, stay behind.
Result<std::vector<fs::path>> FilesToSend(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    return Fail(ErrorCode::kNotFound, messages::LocalBackupFolderUnreadable(folder.string(), messages::SystemReason(error.value())),
                error.value());
  }
  std::vector<fs::path> files;
  for (const auto& entry : entries) {
    std::error_code typeError;
    if (entry.is_regular_file(typeError)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& left, const fs::path& right) { return left.filename() < right.filename(); });
  return files;
}

}  // namespace

Result<void> UploadBackupFolder(const fs::path& localFolder, const std::string& deviceFolder,
                                const std::string& folderName, const ServerSettings& settings, Feedback& feedback,
                                TraceLog* trace, const FtpTimeouts& timeouts, std::vector<std::string>* notUploaded) {
  // The folder the backup has just filled, not one joined anew from the
  // settings: the two joins used to disagree for a root without a trailing
  // separator.
  auto files = FilesToSend(localFolder);
  if (!files) {
    feedback.Note(std::string(messages::kContextBackupUpload) + ": " + files.error().message);
    return Fail(files.error());
  }
  // Every file from `first` on stays local only; the user has to know
  // which, since the first failure stops the upload.
  auto leftFrom = [&](std::size_t first) {
    if (notUploaded == nullptr) return;
    for (std::size_t i = first; i < files->size(); ++i) notUploaded->push_back(PathText((*files)[i].filename()));
  };

  FtpSession session(UploadAccount(settings), timeouts, trace, &feedback);
  if (auto connected = session.Connect(); !connected) {
    leftFrom(0);
    return ReportFailure(feedback, connected.error());
  }
  // Rename rights are learnt before the uploads: on a drop-box account
  // every file then arrives once, under its name, with no ".part" copy.
  if (auto entered = session.MakeAndEnterFolders({deviceFolder, folderName}); !entered) {
    leftFrom(0);
    return ReportFailure(feedback, entered.error());
  }
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::string name = PathText((*files)[i].filename());
    // A file goes out whole or not at all, so the place is all there is to show.
    feedback.SetProgressPlace({kStageUpload, messages::kProgressUpload, static_cast<int>(i + 1),
                               static_cast<int>(files->size()), name});
    if (auto sent = session.PutFile(name, (*files)[i]); !sent) {
      leftFrom(i);
      if (sent.error().code == ErrorCode::kCancelled) {
        // A stop is no server error; the operation reports what was kept.
        session.Close();
        RemoveStoppedUpload(UploadAccount(settings), timeouts, trace,
                            {deviceFolder, folderName}, name);
        return Fail(sent.error());
      }
      return ReportFailure(feedback, sent.error());
    }
  }
  return {};
}

}  // namespace fw
