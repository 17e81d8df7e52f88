#include <algorithm>
#include <array>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/progress.h"
#include "device/device_commands.h"
#include "device/exchange.h"
#include "device/image_header.h"

namespace fw {
namespace {

constexpr std::chrono::milliseconds kHeaderBytePause{1};
constexpr std::chrono::milliseconds kAfterLengthPause{10};
constexpr std::chrono::milliseconds kSettleAfterImage{1000};

constexpr std::size_t kTrailerSize = 2;
constexpr std::size_t kSumSize = 3;
constexpr std::size_t kNumberSize = 2;
constexpr std::size_t kLargestBlock = kNumberSize + protocol::kBlockDataSize + kSumSize + kTrailerSize;

using BlockBuffer = std::array<std::uint8_t, kLargestBlock>;

enum class BlockKind { kFull, kFinal };

// One block on the wire:
//   2 bytes  block number, high byte first
//   n bytes  data as it stands in the framed image
//   3 bytes  unsigned sum of the data bytes, most significant byte first
//   2 bytes  the group's trailer bytes
std::span<const std::uint8_t> FillBlock(BlockBuffer& block, std::size_t number, std::span<const std::uint8_t> data,
                                        std::uint8_t trailerFirst, std::uint8_t trailerSecond) {
  std::size_t at = 0;
  block[at++] = static_cast<std::uint8_t>(number >> 8);
  block[at++] = static_cast<std::uint8_t>(number);
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : data) {
    block[at++] = byte;
    sum += byte;
  }
  block[at++] = static_cast<std::uint8_t>(sum >> 16);
  block[at++] = static_cast<std::uint8_t>(sum >> 8);
  block[at++] = static_cast<std::uint8_t>(sum);
  block[at++] = trailerFirst;
  block[at++] = trailerSecond;
  return std::span<const std::uint8_t>(block).first(at);
}

class ImageWriter {
 public:
  ImageWriter(SerialLink& link, std::string_view name) : m_link(link), m_name(name) {}

  ImageWriteEnd NotStarted(const std::string& reason) {
    m_link.feedback().Note(messages::ImageNotWritten(m_name, reason));
    return ImageWriteEnd::kNotStarted;
  }

  // A port step failed: the line is gone, said once in the port's words.
  ImageWriteEnd LineLost(const Error& error) {
    m_deviceAfter = DeviceAfterWrite::kLineLost;
    return NotStarted(error.message);
  }

  Result<void> SendHeader(const ImageHeader& header) {
    // The device takes the header byte by byte at its own pace: each byte
    // gets its pause, the length 10 ms more.
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (auto sent = m_link.SendByte(header[i]); !sent) return sent;
      m_link.Pause(kHeaderBytePause);
      if (i == 2) m_link.Pause(kAfterLengthPause);
    }
    return {};
  }

  // How the device was left; kAwaitingBlock once a block was given up on
  // while the device still waits for it.
  DeviceAfterWrite deviceAfter() const { return m_deviceAfter; }

  // Sends one block until the device takes it. A device that refuses it
  // kMaxSendingsPerBlock times will not take it: the write ends as abandoned
  // instead of sending the block forever. False when the write has to be
  // abandoned; the messages have been shown.
  bool SendUntilTaken(std::span<const std::uint8_t> block, std::size_t number, BlockKind kind) {
    Feedback& feedback = m_link.feedback();
    for (int sending = 1;; ++sending) {
      if (sending > 1 && StopHere(number)) return false;
      auto sent = m_link.SendBytes(block);
      // The answer to a block that went out is waited for even after a stop
      // request: only then is it known what the device holds.
      Result<std::uint8_t> answer =
          sent ? m_link.ReadByte(SerialPort::OnStop::kFinishRead) : Result<std::uint8_t>(Fail(sent.error()));
      if (answer && *answer == protocol::kBlockAccepted) return true;
      // An unplugged line is no refusal by the device.
      if (!answer && answer.error().code == ErrorCode::kPortIoFailed) {
        m_link.TraceNote("write image " + m_name + ": block " + std::to_string(number) + ": " + answer.error().message);
        LineLost(answer.error());
        return false;
      }

      const bool abandoned = !answer || *answer == protocol::kBlockAbandon;
      const bool exhausted = !abandoned && sending >= kMaxSendingsPerBlock;
      if (kind == BlockKind::kFull) feedback.ShowMessage(messages::kBlockRefused, MessageKind::kFailure);
      if (!abandoned && !exhausted) continue;

      feedback.ShowMessage(kind == BlockKind::kFull ? messages::kBlockAbandoned : messages::kFinalBlockAbandoned,
                           MessageKind::kFailure);
      std::string reason;
      if (!answer) {
        reason = answer.error().message;
      } else if (abandoned) {
        reason = std::string(messages::kBlockAbandonedByDevice);
      } else {
        reason = messages::BlockRefusedTimes(sending, ByteName(*answer));
        m_deviceAfter = DeviceAfterWrite::kAwaitingBlock;
      }
      m_link.TraceNote("write image " + m_name + ": block " + std::to_string(number) + ": " + reason);
      feedback.Note(exhausted ? messages::ImageBlockRefusedTooOften(m_name, number, sending)
                              : messages::ImageBlockAbandoned(m_name, number));
      return false;
    }
  }

  // A stop request is honoured between blocks, never inside one. The
  // device then still waits for block `number`: like a block given up on,
  // only a restart clears it.
  bool StopHere(std::size_t number) {
    if (!OperationCancel().IsRequested()) return false;
    m_deviceAfter = DeviceAfterWrite::kAwaitingBlock;
    m_link.TraceNote("write image " + m_name + ": stopped before block " + std::to_string(number));
    return true;
  }

  ImageWriteEnd SendBlocks(std::span<const std::uint8_t> image) {
    ProgressReporter progress(m_link.feedback(), m_link.clock(), image.size());
    BlockBuffer block{};
    const std::size_t groupSize = protocol::kFramedGroupSize;
    const std::size_t fullGroups = image.size() / groupSize;
    for (std::size_t number = 0; number < fullGroups; ++number) {
      const std::size_t offset = number * groupSize;
      const auto bytes = FillBlock(block, number, image.subspan(offset, protocol::kBlockDataSize),
                                   image[offset + protocol::kBlockDataSize],
                                   image[offset + protocol::kBlockDataSize + 1]);
      if (StopHere(number) || !SendUntilTaken(bytes, number, BlockKind::kFull)) {
        progress.Finish();
        return ImageWriteEnd::kBlockAbandoned;
      }
      progress.Update(offset + groupSize);
    }

    // The final group's trailer is always the image's last two bytes; when
    // the image ends on a group boundary those are the last full group's
    // trailer, sent a second time. Its number skips one: the device expects
    // f + 1 after blocks 0 .. f - 1.
    const std::size_t offset = fullGroups * groupSize;
    const std::size_t rest = image.size() - offset;
    const std::size_t dataSize = rest > kTrailerSize ? rest - kTrailerSize : 0;
    const auto bytes = FillBlock(block, fullGroups + 1, image.subspan(offset, dataSize), image[image.size() - 2],
                                 image[image.size() - 1]);
    if (StopHere(fullGroups + 1) || !SendUntilTaken(bytes, fullGroups + 1, BlockKind::kFinal)) {
      progress.Finish();
      return ImageWriteEnd::kBlockAbandoned;
    }

    progress.Update(image.size());
    progress.Finish();
    m_link.Pause(kSettleAfterImage);
    return ImageWriteEnd::kTaken;
  }

 private:
  SerialLink& m_link;
  std::string m_name;
  DeviceAfterWrite m_deviceAfter = DeviceAfterWrite::kReady;
};

}  // namespace

ImageWriteOutcome SendImage(SerialLink& link, std::span<const std::uint8_t> image, std::string_view name,
                            std::chrono::system_clock::time_point fileTime) {
  ImageWriter writer(link, name);
  const auto finish = [&writer](ImageWriteEnd end) { return ImageWriteOutcome{end, writer.deviceAfter()}; };
  const std::size_t length = image.size();
  // Refused before the device hears anything: a framed image has at least
  // its two trailer bytes, and its length must fit the 24-bit field.
  if (length < kTrailerSize) {
    return finish(writer.NotStarted(messages::ImageTooShort(length)));
  }
  if (length > protocol::kMaxLength24) {
    return finish(writer.NotStarted(messages::ImageTooLong(length)));
  }
  const ImageHeader header = MakeImageHeader(static_cast<std::uint32_t>(length), name, fileTime);

  // Once the command is out the write runs to a block boundary; before it,
  // a stop request leaves the device untouched.
  if (OperationCancel().IsRequested()) return finish(writer.NotStarted(std::string(messages::kStopRequested)));
  // A stop asked for from here on waits for the device's whole answer.
  ExchangeScope exchange(link);
  const auto lost = [](const Error& error) { return error.code == ErrorCode::kPortIoFailed; };
  if (auto sent = link.SendCommand(protocol::kWriteImage); !sent) {
    return finish(lost(sent.error()) ? writer.LineLost(sent.error()) : writer.NotStarted(sent.error().message));
  }
  if (auto ready = ExpectReply(link, protocol::kWriteImage, protocol::kImageReady); !ready) {
    return finish(lost(ready.error()) ? writer.LineLost(ready.error()) : writer.NotStarted(ready.error().message));
  }
  if (auto sent = writer.SendHeader(header); !sent) {
    return finish(lost(sent.error()) ? writer.LineLost(sent.error())
                                     : writer.NotStarted(messages::ImageHeaderNotSent(sent.error().message)));
  }

  // Waited for even after a stop request, so that the device's state is known.
  auto answer = link.ReadByte(SerialPort::OnStop::kFinishRead);
  if (!answer) {
    return finish(lost(answer.error()) ? writer.LineLost(answer.error())
                                       : writer.NotStarted(messages::ImageHeaderNotAnswered(answer.error().message)));
  }
  if (*answer == protocol::kImageDone) return finish(ImageWriteEnd::kTaken);
  if (*answer != protocol::kSendBlocks) {
    return finish(writer.NotStarted(messages::ImageHeaderAnsweredOther(ByteName(*answer))));
  }
  return finish(writer.SendBlocks(image));
}

}  // namespace fw
