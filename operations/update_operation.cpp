#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "device/device_commands.h"
#include "operations/device_session.h"
#include "operations/install_firmware.h"
#include "core/messages.h"
#include "operations/operations.h"
#include "server/log_upload.h"

namespace fw {
namespace {

// An end code that does not reach the device changes nothing in what
// follows (the device times out of the session on its own), but the user
// learns why the device may not show the end of the step.
void SendEndCode(SerialLink& link, Feedback& feedback, std::uint8_t code) {
  if (auto sent = link.SendCommand(code); !sent) feedback.Note(messages::EndCodeNotSent(code, sent.error().message));
}

// Devices below this firmware version take no firmware from the server.
constexpr int kFirstInstallableVersion = 262;
constexpr std::chrono::milliseconds kAfterLogStored{1000};
constexpr std::chrono::milliseconds kBeforeFirmwareDone{100};

// Ends an Update the user stopped: tells what was kept. The port is
// closed by the caller the way the step's own failure path closes it.
OperationOutcome ReportUpdateStopped(Feedback& feedback, bool logStored, int imagesInstalled, bool deviceAwaitsBlock) {
  std::vector<std::string> lines;
  lines.emplace_back(logStored ? messages::kCancelLogStored : messages::kCancelLogNotStored);
  lines.push_back(imagesInstalled > 0 ? messages::CancelImagesInstalled(imagesInstalled)
                                      : std::string(messages::kCancelNoFirmware));
  if (deviceAwaitsBlock) lines.emplace_back(messages::kDeviceHoldsIncompleteImage);
  feedback.ShowMessage(messages::CancelReport(lines), MessageKind::kFailure);
  return OperationOutcome::kCancelled;
}

FirmwareReport FirmwareReportOf(FirmwareInstall install, const std::vector<ImageWrite>& images) {
  switch (install) {
    case FirmwareInstall::kNoAccount: return FirmwareReport::kNoAccount;
    case FirmwareInstall::kNoServer: return FirmwareReport::kNoConnection;
    case FirmwareInstall::kNoListing: return FirmwareReport::kNoListing;
    // A stop during the login or the listing came before any image.
    case FirmwareInstall::kCancelled: return images.empty() ? FirmwareReport::kNotReached : FirmwareReport::kListed;
    default: return FirmwareReport::kListed;
  }
}

OperationOutcome UpdateDevice(OperationContext& context, const std::string& portName, bool& serverReached) {
  SerialLink link(context.port, context.feedback, context.clock);
  const DeviceSession session = BeginDeviceSession(context, link, portName);
  switch (session.start) {
    case SessionStart::kReady: break;
    case SessionStart::kStopped: return OperationOutcome::kFailed;
    case SessionStart::kProgramReplaced: return OperationOutcome::kProgramReplaced;
    case SessionStart::kCancelled: return ReportUpdateStopped(context.feedback, false, 0, false);
  }
  const DeviceIdentity& device = session.device;
  const SessionLogRead log = ReadSessionLog(context, link);
  if (log.outcome == SessionLog::kLinkLost) return OperationOutcome::kFailed;
  // Before the firmware step a stop ends the session as a missing server
  // does: with the end code.
  if (log.outcome == SessionLog::kCancelled) {
    link.EndSession();
    return ReportUpdateStopped(context.feedback, false, 0, false);
  }

  bool logStored = false;
  if (log.outcome == SessionLog::kBrokenOff) {
    // Nothing whole to store: the Update goes on as after a log the server
    // did not take, without 0x71, and ends as failed.
    context.feedback.ShowMessage(std::string(messages::kLogReadFailed) + ":\n" + messages::LogBrokenOff(log.reason),
                                 MessageKind::kFailure);
  } else {
    std::string logName = LogFileName(context.clock.WallNow());
    const LogUpload upload =
        UploadLog(log.log, device.deviceFolder, logName, *context.server, context.feedback, context.trace);
    if (OperationCancel().IsRequested()) {
      // A log that reached the server is not announced with 0x71: the
      // device keeps it, and the next Update stores it again.
      link.EndSession();
      if (upload == LogUpload::kStored) context.report.logStoredAs = device.deviceFolder + "/logit/" + logName;
      return ReportUpdateStopped(context.feedback, upload == LogUpload::kStored, 0, false);
    }
    switch (upload) {
      case LogUpload::kStored:
        logStored = true;
        serverReached = true;
        context.report.logStoredAs = device.deviceFolder + "/logit/" + logName;
        SendEndCode(link, context.feedback, protocol::kLogStored);
        link.Pause(kAfterLogStored);
        break;
      case LogUpload::kNoConnection:
        context.feedback.ShowMessage(messages::kNoConnectionUpdate, MessageKind::kFailure);
        link.EndSession();
        return OperationOutcome::kFailed;
      case LogUpload::kFailed:
        // UploadLog has shown "Error %d"; the firmware step still runs.
        break;
    }
  }

  if (device.firmwareVersion < kFirstInstallableVersion) {
    context.report.firmware = FirmwareReport::kBelowVersion;
    link.ClosePort();
    return logStored ? OperationOutcome::kCompleted : OperationOutcome::kFailed;
  }

  const FirmwareInstall install = InstallFirmware(link, context.buffers.Transfer(), device, portName, *context.server, context.trace, {},
                                                  &context.report.images, &context.report.firmwarePassedOver);
  context.report.firmware = FirmwareReportOf(install, context.report.images);
  const int imagesInstalled = static_cast<int>(std::count_if(context.report.images.begin(), context.report.images.end(),
                                                             [](const ImageWrite& image) { return image.written; }));
  if (install == FirmwareInstall::kCancelled ||
      (install == FirmwareInstall::kDeviceAwaitsBlock && OperationCancel().IsRequested())) {
    // A device inside a write would take an end code for block data: its
    // port is closed without one. Between images the device is ready and
    // ends its session as after any other stop.
    if (install == FirmwareInstall::kCancelled) link.EndSession();
    link.ClosePort();
    return ReportUpdateStopped(context.feedback, logStored, imagesInstalled,
                               install == FirmwareInstall::kDeviceAwaitsBlock);
  }
  switch (install) {
    case FirmwareInstall::kLineLost:
      // The note has named the line; an end code could not reach the device.
      context.feedback.ShowMessage(messages::kTransferError, MessageKind::kFailure);
      link.ClosePort();
      return OperationOutcome::kFailed;
    case FirmwareInstall::kGaveUp:
      context.feedback.ShowMessage(messages::kTransferError, MessageKind::kFailure);
      link.ClosePort();
      return OperationOutcome::kFailed;
    case FirmwareInstall::kSetRefused:
      // The message names the file; "try again" would not help.
      link.ClosePort();
      return OperationOutcome::kFailed;
    case FirmwareInstall::kDeviceAwaitsBlock:
      // Pressing Update again would only find the device still inside the
      // broken write; the user has to restart it first.
      context.feedback.ShowMessage(std::string(messages::kTransferError) + "\n" +
                                       std::string(messages::kDeviceHoldsIncompleteImage),
                                   MessageKind::kFailure);
      link.ClosePort();
      return OperationOutcome::kFailed;
    case FirmwareInstall::kCompleted:
    case FirmwareInstall::kNoAccount:
    case FirmwareInstall::kNoServer:
    case FirmwareInstall::kNoListing:
    case FirmwareInstall::kCancelled:
      break;
  }
  link.Pause(kBeforeFirmwareDone);
  SendEndCode(link, context.feedback, protocol::kFirmwareDone);
  link.ClosePort();
  return logStored ? OperationOutcome::kCompleted : OperationOutcome::kFailed;
}

}  // namespace

OperationOutcome OnUpdate(OperationContext& context, const std::string& portName) {
  bool serverReached = false;
  const OperationOutcome outcome = UpdateDevice(context, portName, serverReached);
  // Backups made without the server go up once an Update has reached it;
  // the device is done by then and does not wait for them.
  if (serverReached && outcome != OperationOutcome::kCancelled && !OperationCancel().IsRequested()) {
    SendWaitingUploads(context);
  }
  return outcome;
}

}  // namespace fw
