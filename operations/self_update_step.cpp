#include "core/cancel.h"
#include "core/messages.h"
#include "operations/operations.h"
#include "server/self_update.h"

namespace fw {

SelfUpdateReport ReportOf(SelfUpdateResult result) {
  switch (result) {
    case SelfUpdateResult::kNotConfigured: return SelfUpdateReport::kNotConfigured;
    case SelfUpdateResult::kPackaged: return SelfUpdateReport::kPackaged;
    case SelfUpdateResult::kNoProgramPath: return SelfUpdateReport::kNoProgramPath;
    case SelfUpdateResult::kNoConnection: return SelfUpdateReport::kNoConnection;
    case SelfUpdateResult::kNoProgramFile: return SelfUpdateReport::kNoProgramFile;
    case SelfUpdateResult::kUpToDate: return SelfUpdateReport::kUpToDate;
    case SelfUpdateResult::kNotReplaced: return SelfUpdateReport::kNotReplaced;
    case SelfUpdateResult::kReplaced: return SelfUpdateReport::kReplaced;
  }
  return SelfUpdateReport::kNotRun;
}

OperationOutcome OnSelfUpdate(OperationContext& context) {
  if (context.server == nullptr) {
    // Without server settings there is nothing to compare with; the check
    // counts as done so that every later operation does not repeat the note.
    context.state.selfUpdateChecked = true;
    context.report.selfUpdate = SelfUpdateReport::kSkipped;
    context.feedback.Note(messages::SelfUpdateDetail(context.serverSettingsError));
    return OperationOutcome::kCompleted;
  }
  context.feedback.SetProgressStage(kStageSelfUpdate);
  const SelfUpdateResult result = RunSelfUpdate(context.state, context.buffers.Transfer(), *context.server,
                                                context.feedback, context.clock, context.trace);
  context.report.selfUpdate = ReportOf(result);
  // Stopped before the new program was written: the old one stays, and the
  // caller tells the user along with what its own steps kept. A stop after
  // that point finds the program replaced.
  if (result != SelfUpdateResult::kReplaced && OperationCancel().IsRequested()) return OperationOutcome::kCancelled;
  switch (result) {
    case SelfUpdateResult::kNotConfigured:
      // Once per run: the check is marked done and not tried again.
      context.feedback.Note(messages::kSelfUpdateNotConfigured);
      break;
    case SelfUpdateResult::kPackaged:
      break;
    case SelfUpdateResult::kReplaced:
      return OperationOutcome::kProgramReplaced;
    case SelfUpdateResult::kNotReplaced:
      return OperationOutcome::kFailed;
    case SelfUpdateResult::kNoProgramPath:
    case SelfUpdateResult::kNoConnection:
    case SelfUpdateResult::kNoProgramFile:
    case SelfUpdateResult::kUpToDate:
      break;
  }
  return OperationOutcome::kCompleted;
}

}  // namespace fw
