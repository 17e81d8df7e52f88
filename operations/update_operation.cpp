#include <chrono>

#include "device/device_commands.h"
#include "operations/device_session.h"
#include "operations/install_firmware.h"
#include "core/messages.h"
#include "operations/operations.h"
#include "server/log_upload.h"

namespace fw {
namespace {

// Devices below this firmware version take no firmware from the server.
constexpr int kFirstInstallableVersion = 262;
constexpr std::chrono::milliseconds kAfterLogStored{1000};
constexpr std::chrono::milliseconds kBeforeFirmwareDone{100};

}  // namespace

OperationOutcome OnUpdate(OperationContext& context) {
  ProgramState& state = context.state;
  SerialLink link(context.port, context.feedback, context.clock);
  switch (BeginDeviceSession(context, link)) {
    case SessionStart::kReady: break;
    case SessionStart::kStopped: return OperationOutcome::kFailed;
    case SessionStart::kProgramReplaced: return OperationOutcome::kProgramReplaced;
  }
  if (!ReadLogOrEnd(context, link)) return OperationOutcome::kFailed;

  bool logStored = false;
  switch (UploadLog(state, *context.server, context.feedback, context.clock, context.trace)) {
    case kLogUploadStored:
      logStored = true;
      (void)link.SendCommand(protocol::kLogStored);
      link.Pause(kAfterLogStored);
      break;
    case kLogUploadNoConnection:
      context.feedback.ShowMessage(messages::kNoConnectionUpdate, MessageKind::kFailure);
      link.EndSession();
      return OperationOutcome::kFailed;
    default:
      // UploadLog has shown "Error %d"; the firmware step still runs.
      break;
  }

  if (state.firmwareVersion < kFirstInstallableVersion) {
    link.ClosePort();
    return logStored ? OperationOutcome::kCompleted : OperationOutcome::kFailed;
  }

  if (InstallFirmware(link, state, *context.server, context.trace) == kInstallGaveUp) {
    context.feedback.ShowMessage(messages::kTransferError, MessageKind::kFailure);
    link.ClosePort();
    return OperationOutcome::kFailed;
  }
  link.Pause(kBeforeFirmwareDone);
  (void)link.SendCommand(protocol::kFirmwareDone);
  link.ClosePort();
  return logStored ? OperationOutcome::kCompleted : OperationOutcome::kFailed;
}

}  // namespace fw
