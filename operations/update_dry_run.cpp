#include "operations/update_dry_run.h"

#include "core/messages.h"
#include "operations/device_session.h"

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
  // The mark of an unfinished write is named as before an Update, and left
  // for the Update to clear.
  auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kEndSession, MarkAtDoor::kKeep);
  if (!identified) {
    return identified.error().code == ErrorCode::kCancelled ? OperationOutcome::kCancelled : OperationOutcome::kFailed;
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
