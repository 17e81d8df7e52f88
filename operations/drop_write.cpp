#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/state.h"
#include "device/device_commands.h"
#include "device/quiet_line.h"
#include "device/image_builder.h"
#include "device/image_header.h"
#include "core/messages.h"
#include "operations/operations.h"

namespace fw {
namespace {

struct DroppedFile {
  std::size_t size = 0;
  // Whole seconds: a file may claim any time at all, and the image header
  // counts seconds anyway.
  std::chrono::sys_seconds lastWrite;
};

// Reads the whole file into the frame buffer, where the image builder takes
// it from; the file is opened once and read in large chunks.
Result<DroppedFile> ReadDroppedFile(const std::filesystem::path& path, ProgramState& state) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Fail(ErrorCode::kIoError, path.string() + ": " + std::string(messages::kNotARegularFile));
  }
  // A file the buffer cannot hold is too large for any image; it is told
  // in the same words as one that fits the buffer but not the image write.
  if (static_cast<std::uint64_t>(info.st_size) > kTransferBufferSize) {
    ::close(fd);
    return Fail(ErrorCode::kTooLarge, messages::DroppedFileTooLarge(path.filename().string(),
                                                                    static_cast<std::uint64_t>(info.st_size),
                                                                    kMaxImageLength));
  }
  DroppedFile file;
  std::span<std::uint8_t> buffer = state.Frame();
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data() + file.size, buffer.size() - file.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int readErrno = errno;
      ::close(fd);
      return Fail(ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(readErrno));
    }
    if (got == 0 || file.size + static_cast<std::size_t>(got) == buffer.size()) {
      file.size += static_cast<std::size_t>(got);
      break;
    }
    file.size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  file.lastWrite = std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec));
  return file;
}

}  // namespace

OperationOutcome OnDropFiles(OperationContext& context, const std::filesystem::path& file) {
  ProgramState& state = context.state;
  Feedback& feedback = context.feedback;
  state.droppedFileName = file.string();

  auto read = ReadDroppedFile(file, state);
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
                                 file.filename().string(), mode, state.moduleCount, state);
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
  if (link.OpenPort(state.portName) == 0 || AwaitQuietLine(link, context.port) == 0) {
    return OperationOutcome::kFailed;
  }
  // A device that does not identify gets no image; the old program sent it
  // all the same and could only fail at the handshake.
  const int identified = IdentifyDevice(link, state);
  if (OperationCancel().IsRequested()) {
    link.ClosePort();
    feedback.ShowMessage(messages::CancelReport({std::string(messages::kCancelNoImageWritten)}), MessageKind::kFailure);
    return OperationOutcome::kCancelled;
  }
  if (identified == 0) return OperationOutcome::kFailed;

  const std::string imageName = std::to_string(state.moduleCount + 1) + ".eep";
  DeviceAfterWrite deviceAfter = DeviceAfterWrite::kReady;
  feedback.SetProgressStage(kStageImageWrite);
  const int result = SendImage(link, state, imageName, read->lastWrite, &deviceAfter);
  link.ClosePort();
  context.report.images.push_back({imageName, state.transferLength, 1, result == 0, file.filename().string()});
  if (result == 0) return OperationOutcome::kCompleted;
  if (OperationCancel().IsRequested()) {
    std::vector<std::string> lines{std::string(messages::kCancelNoImageWritten)};
    if (deviceAfter == DeviceAfterWrite::kAwaitingBlock) lines.emplace_back(messages::kDeviceHoldsIncompleteImage);
    feedback.ShowMessage(messages::CancelReport(lines), MessageKind::kFailure);
    return OperationOutcome::kCancelled;
  }
  if (deviceAfter == DeviceAfterWrite::kAwaitingBlock) {
    feedback.ShowMessage(messages::kDeviceHoldsIncompleteImage, MessageKind::kFailure);
  }
  // Result 2 has shown its own messages; result 1 (the device did not take
  // up the write at all) would otherwise pass in silence.
  if (result == 1) feedback.ShowMessage(messages::kTransferError, MessageKind::kFailure);
  return OperationOutcome::kFailed;
}

}  // namespace fw
