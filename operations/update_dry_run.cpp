#include "operations/update_dry_run.h"

#include "core/cancel.h"
#include "core/messages.h"
#include "device/device_commands.h"
#include "device/quiet_line.h"
#include "operations/image_write_marker.h"

namespace fw {
namespace {

// As in the Update itself.
constexpr int kFirstInstallableVersion = 262;

}  // namespace

OperationOutcome OnUpdateDryRun(OperationContext& context, const std::string& portName, UpdatePlan& plan) {
  context.report.port = portName;
  if (context.server == nullptr) {
    context.feedback.ShowMessage(messages::ServerSettingsMissing(context.serverSettingsError), MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }
  SerialLink link(context.port, context.feedback, context.clock);
  link.SetTrace(context.trace);
  if (!link.OpenPort(portName) || !AwaitQuietLine(link, context.port)) return OperationOutcome::kFailed;
  auto identified = IdentifyDevice(link);
  if (!identified) {
    // A write that an earlier run left unfinished is worth knowing before an
    // Update; the dry run leaves the mark for the Update to clear.
    ImageWriteMarker(portName).NoteIfSet(context.feedback);
    return OperationOutcome::kFailed;
  }
  context.report.device = IdentifiedDevice{identified->deviceFolder, identified->firmwareVersion};
  if (OperationCancel().IsRequested()) {
    link.EndSession();
    return OperationOutcome::kCancelled;
  }

  if (identified->firmwareVersion < kFirstInstallableVersion) {
    plan.deviceTakesFirmware = false;
    plan.firstFirmwareVersion = kFirstInstallableVersion;
    plan.firmware = FirmwarePlan::kListed;
  } else {
    plan.firmware = PlanFirmware(link, *identified, *context.server, context.trace, plan.images);
  }
  // The device has answered its identification and waits: the end code
  // closes its session as after a stopped Update.
  link.EndSession();
  switch (plan.firmware) {
    case FirmwarePlan::kListed:
    case FirmwarePlan::kNoFirmware: return OperationOutcome::kCompleted;
    case FirmwarePlan::kSetRefused: return OperationOutcome::kFailed;
    case FirmwarePlan::kCancelled: return OperationOutcome::kCancelled;
  }
  return OperationOutcome::kFailed;
}

}  // namespace fw
