#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "operations/image_write_marker.h"
#include "core/file_io.h"
#include "core/state.h"
#include "device/device_commands.h"
#include "device/image_builder.h"
#include "device/image_header.h"
#include "core/messages.h"
#include "operations/device_session.h"
#include "operations/operations.h"
#include "history/service_history.h"

namespace fw {
namespace {

// The dropped file in the frame buffer, where the image builder takes it
// from; a file the buffer cannot hold is too large for any image and is
// told in the same words as one that fits the buffer but not the image write.
Result<FileSizeAndTime> ReadIntoFrame(const std::filesystem::path& path, TransferBuffers& buffers) {
  auto file = ReadFileInto(path, buffers.Frame());
  if (file && !file->Fits(buffers.Frame())) {
    return Fail(ErrorCode::kTooLarge,
                messages::DroppedFileTooLarge(path.filename().string(), file->size, kMaxImageLength));
  }
  return file;
}

OperationOutcome ReportCancelledCheck(Feedback& feedback) {
  feedback.ShowMessage(messages::CancelReport({std::string(messages::kCancelImageWritten),
                                               std::string(messages::kCancelImageNotChecked)}),
                       MessageKind::kFailure);
  return OperationOutcome::kCancelled;
}

// The check after a write the device took: the image must have become the
// module behind the `countBefore` the device had, and that module must hold
// every byte of the image. The comparison is with the image as built, module
// header and data (`image.imageLength` bytes), not with the file's payload alone
// nor with the bytes on the wire: a module read returns size code, name and
// data, which is exactly what the write built before framing, while the
// block trailers and the inversion are only how the write carries it. A
// wrong size code or name is as much a fault as a wrong data byte.
OperationOutcome ReadBackWrittenImage(OperationContext& context, SerialLink& link, int countBefore,
                                      const DroppedImage& image) {
  const std::size_t imageLength = image.imageLength;
  Feedback& feedback = context.feedback;
  auto fail = [&feedback](const std::string& reason) {
    feedback.ShowMessage(std::string(messages::kReadBackFailed) + ":\n" + reason, MessageKind::kFailure);
    return OperationOutcome::kFailed;
  };
  if (OperationCancel().IsRequested()) return ReportCancelledCheck(feedback);
  // A failed identification has shown its own message and closed the port.
  const auto identified = IdentifyDevice(link);
  if (OperationCancel().IsRequested()) return ReportCancelledCheck(feedback);
  if (!identified) return fail(std::string(messages::kReadBackNotIdentified));
  if (identified->moduleCount != countBefore + 1) {
    return fail(messages::ReadBackModuleCount(countBefore, identified->moduleCount));
  }

  const int index = countBefore + 1;
  feedback.SetProgressStage(kStageModuleRead);
  // The module fills the transfer buffer, where the image stood; its framed
  // copy in the frame buffer is what the module is compared with.
  const auto module = ReadModuleMemory(link, context.buffers.Transfer(), index);
  if (!module && module.error().code == ErrorCode::kCancelled) return ReportCancelledCheck(feedback);
  if (!module) return fail(messages::ReadBackModuleUnread(index, module.error().message));
  // A stop during the read lets the module on the wire come in whole, so the
  // device is left between commands; the check itself is what was stopped,
  // and a stopped check has confirmed nothing, whatever the bytes would say.
  if (OperationCancel().IsRequested()) return ReportCancelledCheck(feedback);
  const std::span<const std::uint8_t> framed = image.framed;
  const auto difference = FirstDifferenceFromFramed(framed, imageLength, module->bytes);
  if (difference) {
    std::optional<std::uint8_t> written;
    std::optional<std::uint8_t> read;
    if (*difference < imageLength) written = ImageByteOfFramed(framed, *difference);
    if (*difference < module->bytes.size()) read = module->bytes[*difference];
    link.TraceNote("read-back: module " + std::to_string(index) + " differs from the image at byte " +
                   std::to_string(*difference));
    return fail(messages::ReadBackDiffers(index, *difference, written, read, module->bytes.size(), imageLength));
  }
  link.TraceNote("read-back: module " + std::to_string(index) + " holds the image, " + std::to_string(imageLength) +
                 " bytes");
  context.report.writeCheck->verified = true;
  return OperationOutcome::kCompleted;
}

}  // namespace

OperationOutcome OnDropFiles(OperationContext& context, const std::string& portName,
                             const std::filesystem::path& file, WriteCheckRequest check) {
  ProgramState& state = context.state;
  Feedback& feedback = context.feedback;
  context.report.port = portName;

  // The file's bytes alone, without a module header, need not become a
  // module, so a read-back would have nothing to compare them with; a check
  // that could only fail after the write is refused before it, and the
  // refusal claims no check.
  if (check == WriteCheckRequest::kReadBack && state.options[DialogOption::kDropRaw]) {
    feedback.ShowMessage(messages::kReadBackNeedsModuleImage, MessageKind::kFailure);
    return OperationOutcome::kFailed;
  }
  // From here the check is recorded as asked for: a write that fails or is
  // refused is not verified either.
  if (check == WriteCheckRequest::kReadBack) context.report.writeCheck = WriteCheck{false, "read-back"};

  auto read = ReadIntoFrame(file, context.buffers);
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
  const DropMode mode = state.options[DialogOption::kDropRaw] ? DropMode::kRaw : DropMode::kModuleImage;
  auto image = BuildDroppedImage(context.buffers.Frame().first(read->size), file.filename().string(), mode,
                                 context.buffers);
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
  // A device that does not identify gets no image; the old program sent it
  // all the same and could only fail at the handshake.
  const auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kClosePort);
  if (!identified && identified.error().code == ErrorCode::kCancelled) {
    feedback.ShowMessage(messages::CancelReport({std::string(messages::kCancelNoImageWritten)}), MessageKind::kFailure);
    return OperationOutcome::kCancelled;
  }
  if (!identified) return OperationOutcome::kFailed;
  const ImageWriteMarker marker(portName);

  const std::string imageName = DroppedImageName(identified->moduleCount);
  feedback.SetProgressStage(kStageImageWrite);
  const std::string sentSha256 = Sha256Hex(image->toSend);
  marker.Set();
  const ImageWriteOutcome written = SendImage(link, image->toSend, imageName, read->lastWrite);
  const DeviceAfterWrite deviceAfter = written.deviceAfter;
  marker.After(deviceAfter);
  context.report.images.push_back(
      {imageName, image->toSend.size(), 1, written.Taken(), file.filename().string(), sentSha256});
  if (written.Taken() && check == WriteCheckRequest::kReadBack) {
    const OperationOutcome checked = ReadBackWrittenImage(context, link, identified->moduleCount, *image);
    link.ClosePort();
    return checked;
  }
  link.ClosePort();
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
