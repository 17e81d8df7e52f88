#include "core/progress.h"
#include "device/device_commands.h"
#include "device/exchange.h"

namespace fw {
namespace {

constexpr std::chrono::milliseconds kSettleAfterLog{100};

}  // namespace

Result<void> ReadDeviceLog(SerialLink& link, ProgramState& state) {
  // Whatever happens below, no earlier log may pass for this one.
  state.logLength = 0;
  auto fail = [](Error error) { return Fail(WithContext(std::move(error), "read log")); };

  if (auto sent = link.SendCommand(protocol::kReadLog); !sent) return fail(sent.error());
  if (auto replied = ExpectReply(link, protocol::kReadLog, protocol::kLogFollows); !replied) {
    return fail(replied.error());
  }
  auto length = ReadLength24(link);
  if (!length) return fail(length.error());

  // A 24-bit length always fits the 16 MiB transfer buffer.
  const std::span<std::uint8_t> log = state.Transfer().first(*length);
  ProgressReporter progress(link.feedback(), link.clock(), *length);
  if (auto read = link.ReadExact(log, [&progress](std::size_t done) { progress.Update(done); }); !read) {
    link.feedback().SetProgressPosition(0);
    return fail(read.error());
  }
  link.Pause(kSettleAfterLog);
  progress.Finish();
  state.logLength = *length;
  return {};
}

}  // namespace fw
