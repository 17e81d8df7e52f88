#include <chrono>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "operations/image_write_marker.h"
#include "core/file_io.h"
#include "core/state.h"
#include "device/device_commands.h"
#include "device/quiet_line.h"
#include "device/image_builder.h"
#include "device/image_header.h"
#include "core/messages.h"
#include "operations/operations.h"
#include "operations/service_history.h"

namespace fw {
namespace {

// The dropped file in the frame buffer, where the image builder takes it
// from; a file the buffer cannot hold is too large for any image and is
// told in the same words as one that fits the buffer but not the image write.
Result<FileSizeAndTime> ReadIntoFrame(const std::filesystem::path& path, ProgramState& state) {
  auto file = ReadFileInto(path, state.Frame());
  if (file && !file->Fits(state.Frame())) {
    return Fail(ErrorCode::kTooLarge,
                messages::DroppedFileTooLarge(path.filename().string(), file->size, kMaxImageLength));
  }
  return file;
}

}  // namespace

OperationOutcome OnDropFiles(OperationContext& context, const std::string& portName,
                             const std::filesystem::path& file) {
  ProgramState& state = context.state;
  Feedback& feedback = context.feedback;
  context.report.port = portName;

  auto read = ReadIntoFrame(file, state);
  if (!read && read.error().code == ErrorCode::kTooLarge) {
    feedback.ShowMessage(std::string(messages::kImageRefused) + ":\n" + read.error().message, MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }
  if (!read) {
    feedback.Note(read.error().message);
    feedback.ShowMessage(messages::kFileUnreadable, MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }

  // Everything that makes a file unfit is found before the port opens, so a
  // refused file never leaves the device half-written.
  const DropMode mode = state.dropRaw ? DropMode::kRaw : DropMode::kModuleImage;
  auto image = BuildDroppedImage(std::span<const std::uint8_t>(state.frameBuffer.get(), read->size),
                                 file.filename().string(), mode, state);
  if (!image) {
    feedback.ShowMessage(std::string(messages::kImageRefused) + ":\n" + image.error().message,
                         MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }

  // The header would carry a time outside its span as another year; the
  // user can set the file's time, so the file is refused, not re-dated.
  if (FitImageHeaderTime(read->lastWrite) != HeaderTimeFit::kFits) {
    feedback.ShowMessage(std::string(messages::kImageRefused) + ":\n" +
                             messages::DroppedFileTimeOutOfRange(file.filename().string(),
                                                                 ShowLocalTime(read->lastWrite)),
                         MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }

  SerialLink link(context.port, feedback, context.clock);
  link.SetTrace(context.trace);
  if (!link.OpenPort(portName) || !AwaitQuietLine(link, context.port)) return OperationOutcome::kFailed;
  // A device that does not identify gets no image; the old program sent it
  // all the same and could only fail at the handshake.
  const auto identified = IdentifyDevice(link);
  if (identified) context.report.device = IdentifiedDevice{identified->deviceFolder, identified->firmwareVersion};
  if (OperationCancel().IsRequested()) {
    link.ClosePort();
    feedback.ShowMessage(messages::CancelReport({std::string(messages::kCancelNoImageWritten)}), MessageKind::kFailure);
    return OperationOutcome::kCancelled;
  }
  const ImageWriteMarker marker(portName);
  if (!identified) {
    marker.NoteIfSet(feedback);
    return OperationOutcome::kFailed;
  }
  marker.Clear();

  const std::string imageName = DroppedImageName(identified->moduleCount);
  feedback.SetProgressStage(kStageImageWrite);
  const std::string sentSha256 = Sha256Hex({state.transferBuffer.get(), state.transferLength});
  marker.Set();
  const ImageWriteOutcome written = SendImage(link, state, imageName, read->lastWrite);
  const DeviceAfterWrite deviceAfter = written.deviceAfter;
  marker.After(deviceAfter);
  link.ClosePort();
  context.report.images.push_back(
      {imageName, state.transferLength, 1, written.Taken(), file.filename().string(), sentSha256});
  if (written.Taken()) return OperationOutcome::kCompleted;
  if (OperationCancel().IsRequested()) {
    std::vector<std::string> lines{std::string(messages::kCancelNoImageWritten)};
    if (deviceAfter == DeviceAfterWrite::kAwaitingBlock) lines.emplace_back(messages::kDeviceHoldsIncompleteImage);
    feedback.ShowMessage(messages::CancelReport(lines), MessageKind::kFailure);
    return OperationOutcome::kCancelled;
  }
  if (deviceAfter == DeviceAfterWrite::kAwaitingBlock) {
    feedback.ShowMessage(messages::kDeviceHoldsIncompleteImage, MessageKind::kFailure);
  }
  // An abandoned block has shown its own messages; a write the device did
  // not take up at all would otherwise pass in silence. A lost line has been
  // named in the note, without a block message.
  if (written.end == ImageWriteEnd::kNotStarted || deviceAfter == DeviceAfterWrite::kLineLost) {
    feedback.ShowMessage(messages::kTransferError, MessageKind::kFailure);
  }
  return OperationOutcome::kFailed;
}

}  // namespace fw
