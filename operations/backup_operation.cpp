#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/cancel.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "device/device_commands.h"
#include "operations/device_session.h"
#include "operations/module_file.h"
#include "core/messages.h"
#include "operations/operations.h"
#include "outbox/outbox.h"
#include "history/service_history.h"
#include "server/backup_upload.h"
#include "server/log_upload.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kAfterModules{100};
// Suffixes tried for a stamp folder that exists already (a second backup in
// the same minute): "_2" up to "_99".
constexpr int kMaxStampSuffix = 99;

// Creates one folder level; an existing folder is fine.
Result<void> MakeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directory(folder, error);
  if (error && !fs::is_directory(folder)) {
    return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepCreate, PathText(folder)) + ": " + messages::SystemReason(error.value()));
  }
  return {};
}

// Creates the stamp folder anew. The old program reused a folder of the same
// minute, and its modules then kept the first backup's files and silently
// dropped the second's; a second backup now gets "<stamp>_2", and so on.
Result<std::string> MakeNewStampFolder(const fs::path& nameFolder, const std::string& stamp) {
  for (int suffix = 1; suffix <= kMaxStampSuffix; ++suffix) {
    const std::string candidate = suffix == 1 ? stamp : stamp + "_" + std::to_string(suffix);
    std::error_code error;
    if (fs::create_directory(nameFolder / candidate, error)) return candidate;
    if (error) return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepCreate, PathText(nameFolder / candidate)) + ": " + messages::SystemReason(error.value()));
  }
  return Fail(ErrorCode::kAlreadyExists, messages::TooManyBackupsInMinute(stamp));
}

// The stamp folder a backup fills: its name on the server, beside the
// device's folder, and where it is on this machine.
struct BackupFolder {
  std::string name;
  fs::path local;
};

// The three folder levels: root, root/name, root/name/stamp (with the
// station's layout root/name/number/stamp). The upload lists exactly the
// folder made here; the server's folder is named by the stamp alone either way.
Result<BackupFolder> MakeBackupFolders(const ProgramState& state, Clock& clock, BackupLayout layout,
                                       const std::string& deviceNumber) {
  // The root and the name are UTF-8 (fk.ini is read so); on Windows a
  // std::string would become a path through the wrong code page and
  // "C:\Bäckerei" would turn into another folder.
  const fs::path root = state.backupRoot.empty() ? fs::path(".") : PathFromUtf8(state.backupRoot);
  if (auto made = MakeFolder(root); !made) return Fail(made.error());
  fs::path nameFolder = root / PathFromUtf8(state.deviceName);
  if (auto made = MakeFolder(nameFolder); !made) return Fail(made.error());
  if (layout == BackupLayout::kPerDevice) {
    // The clean-up below then only ever sees this device's folders, never
    // those another device of the station is filling right now.
    nameFolder /= PathFromUtf8(deviceNumber);
    if (auto made = MakeFolder(nameFolder); !made) return Fail(made.error());
  }
  // Module files an interrupted backup was still writing; the modules it
  // completed stay in their stamp folder.
  RemoveInterruptedBackupFiles(nameFolder);
  auto stamp = MakeNewStampFolder(nameFolder, FormatStamp(clock.WallNow()));
  if (!stamp) return Fail(stamp.error());
  return BackupFolder{*stamp, nameFolder / *stamp};
}

std::string ProblemList(const std::vector<std::string>& problems) {
  std::string text(messages::kBackupIncomplete);
  for (const auto& problem : problems) text += "\n- " + problem;
  return text;
}

// What a stopped backup kept, line by line.
struct BackupKept {
  bool logStored = false;
  std::vector<std::string> savedFiles;   // module files written whole, in module order
  std::vector<int> modulesNotSaved;      // modules not read (the one in flight and all after it)
  bool uploadTried = false;
  std::vector<std::string> notUploaded;  // files the stopped upload left local only
};

// `folder` is the backup folder, once it has been made.
OperationOutcome ReportBackupStopped(Feedback& feedback, const fs::path& folder, const BackupKept& kept) {
  std::vector<std::string> lines;
  lines.emplace_back(kept.logStored ? messages::kCancelLogStored : messages::kCancelLogNotStored);
  if (kept.savedFiles.empty()) {
    lines.emplace_back(messages::kCancelNoModuleSaved);
  } else {
    lines.push_back(messages::CancelModulesSaved(PathText(folder), kept.savedFiles));
  }
  if (!kept.modulesNotSaved.empty()) lines.push_back(messages::CancelModulesNotSaved(kept.modulesNotSaved));
  if (!kept.savedFiles.empty()) {
    if (!kept.uploadTried) {
      lines.emplace_back(messages::kCancelNotUploaded);
    } else if (kept.notUploaded.empty()) {
      lines.emplace_back(messages::kCancelUploaded);
    } else {
      for (const auto& file : kept.notUploaded) lines.push_back(messages::BackupFileNotUploaded(file));
    }
  }
  feedback.ShowMessage(messages::CancelReport(lines), MessageKind::kFailure);
  return OperationOutcome::kCancelled;
}

// The upload sends every module file of the fresh folder; those it names as
// left behind are the only ones not on the server.
void NoteUploaded(OperationReport& report, const std::string& serverFolder,
                  const std::vector<std::string>& notUploaded) {
  report.uploadFolder = serverFolder;
  for (const FileFacts& file : report.backupFiles) {
    if (std::find(notUploaded.begin(), notUploaded.end(), file.name) == notUploaded.end()) {
      report.uploadedFiles.push_back(file);
    }
  }
}

// Whether the backup goes on without the server: the site or the command
// line said so, or the user says so now.
bool BackUpWithoutServer(const OperationContext& context) {
  switch (context.offlineBackup) {
    case OfflineBackup::kQueue: return true;
    case OfflineBackup::kAsk: return context.feedback.AskYesNo(messages::kOfflineBackupQuestion);
    case OfflineBackup::kRefuse: break;
  }
  context.feedback.Note(messages::kOfflineBackupHint);
  return false;
}

// The log the server could not take, kept until the backup has its folder.
struct LogForOutbox {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Puts the log and, when it is to be uploaded, the stamp folder into the
// outbox. Returns the closing lines of a backup without the server, or why
// nothing could be queued.
Result<std::string> QueueForServer(OperationContext& context, const std::string& deviceFolder,
                                   const LogForOutbox& log, const BackupFolder& folder) {
  const bool withBackup = context.state.options[DialogOption::kUploadAfterBackup];
  const QueuedUpload upload{deviceFolder, log.name, log.bytes, withBackup ? folder.name : std::string(),
                            folder.local};
  const auto outbox = OutboxFolder();
  auto item = QueueUpload(outbox, upload, *context.server, context.clock.WallNow());
  if (!item) return Fail(item.error());
  context.report.queued = true;
  context.report.queuedItem = item->folder;
  if (withBackup) context.report.queuedBackupFolder = deviceFolder + "/" + folder.name;
  const std::size_t waiting = OutboxWaiting(outbox);
  context.report.outboxWaiting = waiting;
  return std::string(withBackup ? messages::kOfflineBackupQueued : messages::kOfflineLogQueued) + "\n" +
         messages::OutboxWaitingText(waiting);
}

}  // namespace

void SendWaitingUploads(OperationContext& context) {
  const auto outbox = OutboxFolder();
  if (OutboxWaiting(outbox) > 0) {
    const OutboxSent sent = SendOutbox(outbox, *context.server, context.feedback, context.trace);
    for (const auto& problem : sent.problems) context.feedback.Note(problem);
  }
  context.report.outboxWaiting = OutboxWaiting(outbox);
}

OperationOutcome OnEepBackup(OperationContext& context, const std::string& portName) {
  ProgramState& state = context.state;
  Feedback& feedback = context.feedback;
  // Refused before the device hears anything: the backup would land in a
  // folder the user did not name.
  if (const std::string overlong = OverlongSettingsValues(state.backupRoot, state.deviceName); !overlong.empty()) {
    feedback.ShowMessage(overlong, MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }
  SerialLink link(context.port, feedback, context.clock);
  const DeviceSession session = BeginDeviceSession(context, link, portName);
  switch (session.start) {
    case SessionStart::kReady: break;
    case SessionStart::kStopped: return OperationOutcome::kFailed;
    case SessionStart::kProgramReplaced: return OperationOutcome::kProgramReplaced;
    case SessionStart::kCancelled: return ReportBackupStopped(feedback, {}, {});
  }
  DeviceIdentity device = session.device;
  BackupKept kept;
  const SessionLogRead log = ReadSessionLog(context, link);
  if (log.outcome == SessionLog::kLinkLost) return OperationOutcome::kFailed;
  // A stop ends the session as the backup always does: with the end code.
  if (log.outcome == SessionLog::kCancelled) {
    link.EndSession();
    return ReportBackupStopped(feedback, {}, kept);
  }

  std::vector<std::string> problems;
  // Set when the server was out of reach and the user chose to back up
  // without it: the log waits here for the outbox.
  std::optional<LogForOutbox> offline;
  if (log.outcome == SessionLog::kBrokenOff) {
    // The modules are what the backup saves; a log that broke off is named
    // at the end instead of costing them.
    problems.push_back(messages::LogBrokenOff(log.reason));
  } else {
    std::string logName = LogFileName(context.clock.WallNow());
    const LogUpload upload = UploadLog(log.log, device.deviceFolder, logName, *context.server, feedback, context.trace);
    kept.logStored = upload == LogUpload::kStored;
    if (kept.logStored) context.report.logStoredAs = device.deviceFolder + "/logit/" + logName;
    if (OperationCancel().IsRequested()) {
      link.EndSession();
      return ReportBackupStopped(feedback, {}, kept);
    }
    switch (upload) {
      case LogUpload::kStored:
        break;
      case LogUpload::kNoConnection: {
        feedback.ShowMessage(messages::kNoConnectionBackup, MessageKind::kFailure);
        if (!BackUpWithoutServer(context)) {
          link.EndSession();
          return OperationOutcome::kFailed;
        }
        // The module reads reuse the transfer buffer the log is in.
        offline = LogForOutbox{logName, {log.log.begin(), log.log.end()}};
        break;
      }
      case LogUpload::kFailed:
        problems.emplace_back(messages::kBackupLogNotStored);
        break;
    }
  }

  auto folder = MakeBackupFolders(state, context.clock, context.backupLayout, device.deviceFolder);
  if (!folder) {
    problems.push_back(messages::BackupFolderFailed(folder.error().message));
    link.EndSession();
    feedback.ShowMessage(ProblemList(problems), MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }
  context.report.backupFolder = PathText(folder->local);

  // The second identification refreshes the identity, the module count
  // above all; a device that no longer answers has closed the port and no
  // module can be read.
  auto identified = IdentifyDevice(link);
  if (identified) device = std::move(*identified);
  if (OperationCancel().IsRequested()) {
    link.EndSession();
    for (int index = 1; index <= device.moduleCount; ++index) kept.modulesNotSaved.push_back(index);
    return ReportBackupStopped(feedback, folder->local, kept);
  }
  if (!identified) {
    problems.emplace_back(messages::kBackupSecondIdentifyFailed);
  } else {
    for (int index = 1; index <= device.moduleCount; ++index) {
      // ReadModuleMemory sends no command once a stop was asked for.
      feedback.SetProgressPlace({kStageModuleRead, messages::kProgressModule, index, device.moduleCount, {}});
      auto module = ReadModuleMemory(link, context.buffers.Transfer(), index);
      // The device layer hands over the module; where it is kept is decided
      // here.
      const Result<fs::path> stored =
          module ? WriteModuleFile(folder->local, index, *module) : Result<fs::path>(Fail(module.error()));
      if (stored) {
        kept.savedFiles.push_back(PathText(stored->filename()));
        std::error_code sizeError;
        const auto bytes = fs::file_size(*stored, sizeError);
        context.report.backupFiles.push_back({PathText(stored->filename()), sizeError ? 0 : bytes});
        context.report.backupModules.push_back(
            {index, Cp1252ToUtf8(module->name), module->data.size(), Sha256Hex(module->data)});
        continue;
      }
      if (stored.error().code == ErrorCode::kCancelled) {
        // The module in flight never becomes a file; the ones before it
        // are whole in the folder.
        for (int rest = index; rest <= device.moduleCount; ++rest) kept.modulesNotSaved.push_back(rest);
        link.EndSession();
        return ReportBackupStopped(feedback, folder->local, kept);
      }
      problems.push_back(WithContext(stored.error(), messages::ContextModule(index)).message);
      // An unplugged adapter will not answer the next module either.
      if (stored.error().code == ErrorCode::kPortIoFailed) break;
    }
    link.Pause(kAfterModules);
    link.Pause(kAfterModules);
    // "löschen im FK" has never had an effect on the device, and does not now.
    link.EndSession();
  }
  if (link.IsOpen()) link.ClosePort();

  if (OperationCancel().IsRequested()) return ReportBackupStopped(feedback, folder->local, kept);
  if (offline) {
    auto queued = QueueForServer(context, device.deviceFolder, *offline, *folder);
    if (!queued) {
      problems.push_back(messages::OutboxQueueFailed(queued.error().message));
      feedback.ShowMessage(ProblemList(problems), MessageKind::kFailure);
      return OperationOutcome::kFailed;
    }
    if (!problems.empty()) {
      problems.push_back(*queued);
      feedback.ShowMessage(ProblemList(problems), MessageKind::kFailure);
      return OperationOutcome::kFailed;
    }
    feedback.ShowMessage(std::string(messages::kDone) + "\n" + *queued, MessageKind::kSuccess);
    return OperationOutcome::kCompleted;
  }
  // Older backups made without the server go first, as they were made first.
  if (kept.logStored) SendWaitingUploads(context);
  if (state.options[DialogOption::kUploadAfterBackup]) {
    std::vector<std::string> notUploaded;
    auto uploaded = UploadBackupFolder(folder->local, device.deviceFolder, folder->name, *context.server, feedback,
                                       context.trace, {}, &notUploaded);
    NoteUploaded(context.report, device.deviceFolder + "/" + folder->name, notUploaded);
    if (!uploaded && uploaded.error().code == ErrorCode::kCancelled) {
      kept.uploadTried = true;
      kept.notUploaded = notUploaded;
      return ReportBackupStopped(feedback, folder->local, kept);
    }
    if (!uploaded) {
      problems.push_back(messages::BackupUploadFailed(uploaded.error().message));
      for (const auto& file : notUploaded) problems.push_back(messages::BackupFileNotUploaded(file));
    }
  }

  if (!problems.empty()) {
    feedback.ShowMessage(ProblemList(problems), MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }
  feedback.ShowMessage(messages::kDone, MessageKind::kSuccess);
  return OperationOutcome::kCompleted;
}

}  // namespace fw
