#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/progress.h"
#include "device/device_commands.h"
#include "device/exchange.h"

namespace fw {
namespace {

constexpr std::chrono::milliseconds kSettleAfterLog{100};
// The tail of a broken log is read in pieces of this size and thrown away.
constexpr std::size_t kDrainChunk = 4096;

// A log that broke off may still be on its way: a device that stalled for
// longer than the byte time-out goes on sending once it recovers. Whatever
// arrives until the line has been quiet for one byte time-out is that tail,
// and it must not be taken for the answer to the next command (the purge
// before the next command only empties what has arrived by then). At most
// `outstanding` bytes are taken, so a chattering line cannot hold the host.
void DrainBrokenLog(SerialLink& link, std::span<std::uint8_t> scratch, std::size_t outstanding) {
  link.TraceNote("the log broke off; draining what the device still sends");
  while (outstanding > 0) {
    const std::size_t piece = std::min({outstanding, kDrainChunk, scratch.size()});
    if (!link.ReadExact(scratch.first(piece))) return;
    outstanding -= piece;
  }
}

}  // namespace

Result<DeviceLog> ReadDeviceLog(SerialLink& link, std::span<std::uint8_t> buffer) {
  if (buffer.size() < protocol::kMaxLength24) throw std::invalid_argument("ReadDeviceLog: buffer below 24-bit length");
  auto fail = [](Error error) { return Fail(WithContext(std::move(error), std::string(messages::kContextLog))); };

  // A stop asked for before the command leaves the device out of it.
  if (OperationCancel().IsRequested()) return fail(Error{ErrorCode::kCancelled, std::string(messages::kStopRequested)});
  // A stop asked for from here on waits for the device's whole answer.
  ExchangeScope exchange(link);
  if (auto sent = link.SendCommand(protocol::kReadLog); !sent) return fail(sent.error());
  // A device that keeps no log answers anything but 0x6A, or nothing at all:
  // its log is empty, as on a first read. Only a port that went away is an
  // error here.
  if (auto replied = ExpectReply(link, protocol::kReadLog, protocol::kLogFollows); !replied) {
    if (replied.error().code == ErrorCode::kPortIoFailed || replied.error().code == ErrorCode::kCancelled) {
      return fail(replied.error());
    }
    link.TraceNote("no log: " + replied.error().message);
    return DeviceLog{LogRead::kNoLog, {}};
  }
  const std::span<std::uint8_t> transfer = buffer;
  auto length = ReadLength24(link);
  if (!length) {
    // Without its length the rest of the log cannot be counted; the drain
    // stops at the 24-bit maximum or when the line is quiet.
    if (length.error().code == ErrorCode::kTimeout) DrainBrokenLog(link, transfer, protocol::kMaxLength24);
    return fail(length.error());
  }

  // A 24-bit length always fits the buffer.
  const std::span<std::uint8_t> log = transfer.first(*length);
  ProgressReporter progress(link.feedback(), link.clock(), *length);
  std::size_t received = 0;
  auto read = link.ReadExact(log, [&progress, &received](std::size_t done) {
    received = done;
    progress.Update(done);
  });
  if (!read) {
    progress.Finish();
    if (read.error().code == ErrorCode::kTimeout) DrainBrokenLog(link, transfer, *length - received);
    return fail(read.error());
  }
  link.Pause(kSettleAfterLog);
  progress.Finish();
  return DeviceLog{LogRead::kRead, log};
}

}  // namespace fw
