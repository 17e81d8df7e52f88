#include "operations/run_record.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"
#include "outbox/outbox.h"
#include "server/history_upload.h"

namespace fw {
namespace {

std::string_view OutcomeWord(std::string_view operation, const OperationReport& report, OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::kCompleted:
      // The device's part is done; what the server did not get waits in the outbox.
      return operation == kHistoryBackup && report.queued ? kHistoryOffline : kHistoryCompleted;
    case OperationOutcome::kFailed: return kHistoryFailed;
    case OperationOutcome::kCancelled: return kHistoryCancelled;
    case OperationOutcome::kProgramReplaced: return kHistoryProgramReplaced;
  }
  return kHistoryFailed;
}

// The backup folder as a path that still means the same folder when the
// history is read from another working folder.
std::string AbsoluteFolder(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(folder), error);
  return error ? folder : PathText(absolute.lexically_normal());
}

}  // namespace

int ExitStatusOf(OperationOutcome outcome) { return outcome == OperationOutcome::kCompleted ? 0 : 1; }

HistoryRecord RecordOf(std::string_view operation, const OperationReport& report, OperationOutcome outcome,
                       int exitStatus, std::chrono::system_clock::time_point moment) {
  HistoryRecord record = NewHistoryRecord(operation, moment);
  static_cast<RunFacts&>(record) = report;
  if (!report.portOpened) record.portOpened = false;
  if (report.device) {
    record.deviceNumber = report.device->folder;
    record.firmwareVersion = report.device->firmwareVersion;
  }
  record.modules = report.backupModules;
  if (report.backupFolder) record.localFolder = AbsoluteFolder(*report.backupFolder);
  record.serverLog = report.logStoredAs.value_or("");
  record.serverBackupFolder = report.uploadFolder.value_or("");
  record.outcome = std::string(OutcomeWord(operation, report, outcome));
  record.exitStatus = exitStatus;
  record.verification = report.writeCheck;
  return record;
}

void RecordRun(const HistoryRecord& record, const RecordPlaces& places, Feedback& feedback) {
  // A stopped run is recorded like any other: the stop that ended it must
  // not end the waits of its record's upload too.
  const CleanupScope recording;
  auto written = AppendHistory(places.historyFile, record);
  if (!written) feedback.Note(messages::HistoryNotWritten(written.error().message));
  // A record without a device has no folder on the server to go to.
  if (places.server == nullptr || !places.server->historyUpload || !record.deviceNumber) return;
  const std::string line = written ? *written : UnchainedHistoryLine(record);
  // A run whose server part went to the outbox would only wait for the
  // server once more; its record goes with what waits, and is stored when
  // the item is sent. Should the item be gone already (another run sent
  // it meanwhile), the server was there a moment ago: the record goes now.
  if (!places.outboxItem.empty()) {
    auto joined = AddHistoryRecord(places.outboxItem, HistoryServerFileName(record), line);
    if (joined) return;
    if (joined.error().code != ErrorCode::kNotFound) {
      feedback.Note(messages::HistoryNotUploaded(joined.error().message));
      return;
    }
  }
  auto uploaded = UploadHistoryRecord(*places.server, *record.deviceNumber, HistoryServerFileName(record), line,
                                      places.trace, places.timeouts);
  if (!uploaded) feedback.Note(messages::HistoryNotUploaded(uploaded.error().message));
}

}  // namespace fw
