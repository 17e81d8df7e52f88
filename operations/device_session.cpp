#include "operations/device_session.h"

#include <string>
#include <utility>

#include "core/cancel.h"
#include "operations/image_write_marker.h"
#include "device/device_commands.h"
#include "device/quiet_line.h"
#include "core/messages.h"

namespace fw {

Result<DeviceIdentity> OpenIdentifiedDevice(OperationContext& context, SerialLink& link, const std::string& portName,
                                            StopAtDoor stop, MarkAtDoor mark) {
  link.SetTrace(context.trace);
  if (auto opened = link.OpenPort(portName); !opened) return Fail(opened.error());
  context.report.portOpened = true;
  if (auto quiet = AwaitQuietLine(link, context.port); !quiet) return Fail(quiet.error());
  auto identified = IdentifyDevice(link);
  if (identified) context.report.device = IdentifiedDevice{identified->deviceFolder, identified->firmwareVersion};
  // A stop waits for the identity record. A failed identification has
  // closed the port already.
  if (stop != StopAtDoor::kLeaveToCommand && OperationCancel().IsRequested()) {
    if (identified && stop == StopAtDoor::kEndSession) link.EndSession();
    link.ClosePort();
    return Fail(ErrorCode::kCancelled, std::string(messages::kStopRequested));
  }
  const ImageWriteMarker marker(portName);
  if (!identified) {
    marker.NoteIfSet(context.feedback);
    return Fail(identified.error());
  }
  if (mark == MarkAtDoor::kClear) marker.Clear();
  return identified;
}

DeviceSession BeginDeviceSession(OperationContext& context, SerialLink& link, const std::string& portName) {
  context.report.port = portName;
  // Both operations store the log on the server; without its settings the
  // device is not even contacted, and the self-update (which needs them too)
  // does not repeat the same complaint.
  if (context.server == nullptr) {
    context.feedback.ShowMessage(messages::ServerSettingsMissing(context.serverSettingsError), MessageKind::kFailure);
    return {SessionStart::kStopped, {}};
  }
  if (!context.state.selfUpdateChecked) {
    if (OnSelfUpdate(context) == OperationOutcome::kProgramReplaced) return {SessionStart::kProgramReplaced, {}};
  }
  if (OperationCancel().IsRequested()) return {SessionStart::kCancelled, {}};
  auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kEndSession);
  if (!identified && identified.error().code == ErrorCode::kCancelled) return {SessionStart::kCancelled, {}};
  if (!identified) return {SessionStart::kStopped, {}};
  return {SessionStart::kReady, std::move(*identified)};
}

SessionLogRead ReadSessionLog(OperationContext& context, SerialLink& link) {
  context.feedback.SetProgressStage(kStageLogRead);
  auto log = ReadDeviceLog(link, context.buffers.Transfer());
  // A stop that came while the log arrived took effect once it was whole:
  // nothing of it goes to the server.
  if (log && OperationCancel().IsRequested()) {
    link.TraceNote("log read, then stopped");
    return {SessionLog::kCancelled, {}, {}};
  }
  if (log) {
    if (log->kind == LogRead::kNoLog) context.feedback.Note(messages::kDeviceKeepsNoLog);
    return {SessionLog::kToStore, {}, log->bytes};
  }
  if (log.error().code == ErrorCode::kCancelled) {
    link.TraceNote("log read stopped: " + log.error().message);
    return {SessionLog::kCancelled, {}, {}};
  }
  if (log.error().code == ErrorCode::kPortIoFailed) {
    context.feedback.ShowMessage(std::string(messages::kLogReadFailed) + ":\n" + log.error().message,
                                 MessageKind::kFailure);
    link.ClosePort();
    return {SessionLog::kLinkLost, {}, {}};
  }
  return {SessionLog::kBrokenOff, log.error().message, {}};
}

}  // namespace fw
