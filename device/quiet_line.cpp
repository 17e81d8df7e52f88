#include "device/quiet_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core/messages.h"

namespace fw {
namespace {

using std::chrono::milliseconds;

// A read's wait in whole milliseconds, never zero: a zero wait would spin.
milliseconds WaitFor(std::chrono::steady_clock::duration left) {
  const auto wait = std::chrono::ceil<milliseconds>(left);
  return std::max(wait, milliseconds(1));
}

}  // namespace

Result<void> AwaitQuietLine(SerialLink& link, SerialPort& port, QuietLineTimes times) {
  Clock& clock = link.clock();
  const auto start = clock.Now();
  auto lastByte = start;
  std::size_t discarded = 0;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const auto now = clock.Now();
    const auto silentFor = now - lastByte;
    if (silentFor >= times.quiet) break;
    const auto elapsed = now - start;
    if (elapsed >= times.limit) {
      link.TraceNote("line still busy after " + std::to_string(times.limit.count()) + " ms, " +
                     std::to_string(discarded) + " bytes discarded; nothing sent");
      link.ClosePort();
      std::string busy =
          messages::DeviceStillSending(std::chrono::duration_cast<std::chrono::seconds>(times.limit).count());
      link.feedback().ShowMessage(busy, MessageKind::kFailure);
      return Fail(ErrorCode::kTimeout, std::move(busy));
    }
    auto got = port.ReadSome(buffer, WaitFor(std::min(times.quiet - silentFor, times.limit - elapsed)));
    // A port that failed, or a stop request, ends the wait; the first
    // command meets the same and reports it in its usual way.
    if (!got) break;
    if (*got > 0) {
      discarded += *got;
      lastByte = clock.Now();
    }
  }
  if (discarded > 0) {
    link.TraceNote("quiet line: " + std::to_string(discarded) + " bytes of an earlier transfer discarded");
    link.feedback().Note(messages::DiscardedBeforeSession(discarded));
  }
  return {};
}

}  // namespace fw
