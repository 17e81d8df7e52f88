#include "operations/operation_report.h"

#include "operations/operations.h"

#include "core/messages.h"

namespace fw {

std::string_view SelfUpdateWord(SelfUpdateReport outcome) {
  switch (outcome) {
    case SelfUpdateReport::kNotRun: return "not-run";
    case SelfUpdateReport::kNotConfigured: return "not-configured";
    case SelfUpdateReport::kPackaged: return "packaged";
    case SelfUpdateReport::kNoProgramPath: return "no-program-path";
    case SelfUpdateReport::kNoConnection: return "no-connection";
    case SelfUpdateReport::kNoProgramFile: return "no-program-file";
    case SelfUpdateReport::kUpToDate: return "up-to-date";
    case SelfUpdateReport::kNotReplaced: return "not-replaced";
    case SelfUpdateReport::kReplaced: return "replaced";
    case SelfUpdateReport::kSkipped: return "skipped";
  }
  return "not-run";
}

std::string_view FirmwareWord(FirmwareReport outcome) {
  switch (outcome) {
    case FirmwareReport::kNotReached: return "";
    case FirmwareReport::kBelowVersion: return "below-version";
    case FirmwareReport::kNoAccount: return "no-account";
    case FirmwareReport::kNoConnection: return "no-connection";
    case FirmwareReport::kNoListing: return "no-listing";
    case FirmwareReport::kListed: return "listed";
  }
  return "";
}

std::vector<SummaryLine> SummaryLines(const OperationReport& report) {
  std::vector<SummaryLine> lines;
  if (report.logStoredAs) lines.push_back({messages::SummaryLogStored(*report.logStoredAs)});
  for (const ImageWrite& image : report.images) {
    lines.push_back({image.source.empty()
                         ? messages::SummaryFirmware(image.name, image.bytes, image.attempts, image.written)
                         : messages::SummaryDroppedImage(image.name, image.source, image.bytes, image.attempts,
                                                         image.written),
                     !image.written});
  }
  if (report.firmware == FirmwareReport::kNoAccount && report.device) {
    lines.push_back({messages::NoFirmwareAccount(report.device->folder)});
  }
  if (report.writeCheck) {
    lines.push_back({messages::SummaryReadBack(report.writeCheck->verified), !report.writeCheck->verified});
  }
  if (report.backupFolder) lines.push_back({messages::SummaryBackup(*report.backupFolder, report.backupFiles.size())});
  if (report.uploadFolder) {
    lines.push_back(
        {messages::SummaryUploaded(*report.uploadFolder, report.uploadedFiles.size(), report.backupFiles.size()),
         report.uploadedFiles.size() < report.backupFiles.size()});
  }
  if (report.queued) lines.push_back({messages::SummaryQueued(report.queuedBackupFolder.value_or(""))});
  if (report.outboxWaiting && *report.outboxWaiting > 0) {
    lines.push_back({messages::OutboxWaitingText(*report.outboxWaiting)});
  }
  return lines;
}

std::string_view OutcomeWord(OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::kCompleted: return "completed";
    case OperationOutcome::kFailed: return "failed";
    case OperationOutcome::kCancelled: return "cancelled";
    case OperationOutcome::kProgramReplaced: return "program-replaced";
  }
  return "failed";
}

}  // namespace fw
