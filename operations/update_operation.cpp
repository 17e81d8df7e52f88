#include <chrono>
#include <string>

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
  const SessionLogRead log = ReadSessionLog(context, link);
  if (log.outcome == SessionLog::kLinkLost) return OperationOutcome::kFailed;

  bool logStored = false;
  if (log.outcome == SessionLog::kBrokenOff) {
    // Nothing whole to store: the Update goes on as after a log the server
    // did not take, without 0x71, and ends as failed.
    context.feedback.ShowMessage(std::string(messages::kLogReadFailed) + ":\n" + messages::LogBrokenOff(log.reason),
                                 MessageKind::kFailure);
  } else {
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
  }

  if (state.firmwareVersion < kFirstInstallableVersion) {
    link.ClosePort();
    return logStored ? OperationOutcome::kCompleted : OperationOutcome::kFailed;
  }

  switch (InstallFirmware(link, state, *context.server, context.trace)) {
    case kInstallGaveUp:
      context.feedback.ShowMessage(messages::kTransferError, MessageKind::kFailure);
      link.ClosePort();
      return OperationOutcome::kFailed;
    case kInstallSetRefused:
      // The message names the file; "try again" would not help.
      link.ClosePort();
      return OperationOutcome::kFailed;
    case kInstallDeviceAwaitsBlock:
      // Pressing Update again would only find the device still inside the
      // broken write; the user has to restart it first.
      context.feedback.ShowMessage(std::string(messages::kTransferError) + "\n" +
                                       std::string(messages::kDeviceHoldsIncompleteImage),
                                   MessageKind::kFailure);
      link.ClosePort();
      return OperationOutcome::kFailed;
    default:
      break;
  }
  link.Pause(kBeforeFirmwareDone);
  (void)link.SendCommand(protocol::kFirmwareDone);
  link.ClosePort();
  return logStored ? OperationOutcome::kCompleted : OperationOutcome::kFailed;
}

}  // namespace fw
