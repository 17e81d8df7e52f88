#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "device/serial_port.h"

namespace fw::test {

class FakeClock;

using Bytes = std::vector<std::uint8_t>;

// A scripted device for unit tests of the byte protocol. The script is a
// table of steps: the bytes the host must write next, the bytes the device
// then answers, and whether the line then goes dead. Every write, purge and
// read is recorded. A read with nothing to deliver is a time-out at once,
// without sleeping (an attached FakeClock moves on by the time-out).
class FakeSerialPort final : public SerialPort {
 public:
  struct Step {
    Bytes expect;              // bytes the host must write next, in order
    std::size_t anyCount = 0;  // or, when `expect` is empty: this many bytes of any value
    Bytes reply;               // what the device sends once they are written
    bool hangUp = false;       // after the reply the line is dead (unplugged)
    std::string comment;       // names the step in failure messages
  };

  static Step Expect(Bytes bytes, Bytes reply, std::string comment = {});
  static Step ExpectAny(std::size_t count, Bytes reply, std::string comment = {});
  // After `bytes` are written, the device sends `reply` and the line goes dead.
  static Step HangUpAfter(Bytes bytes, Bytes reply, std::string comment = {});

  // Adds steps; from the first step on, a write the script does not expect
  // fails the test.
  void Script(std::vector<Step> steps);
  // Bytes the device sends now, unasked.
  void Deliver(const Bytes& bytes);
  // Bytes that arrive `after` from now on the attached clock (a read that
  // waits long enough moves the clock on to them): a device still sending.
  void DeliverLater(std::chrono::nanoseconds after, Bytes bytes);

  void FailOpen(Error error) { m_openError = std::move(error); }
  // The most bytes one ReadSome() returns (default: all that are waiting).
  void SetChunkLimit(std::size_t limit) { m_chunkLimit = limit; }
  void AttachClock(FakeClock* clock) { m_clock = clock; }

  Result<void> Open(const std::string& deviceName) override;
  Result<void> Close() override;
  bool IsOpen() const override { return m_open; }
  Result<void> Purge() override;
  Result<void> Write(std::span<const std::uint8_t> bytes) override;
  Result<std::size_t> ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override;

  // What happened, in order: "open NAME", "close", "purge", "write N",
  // "read N", "timeout".
  const std::vector<std::string>& Events() const { return m_events; }
  // Each Write() call's bytes.
  const std::vector<Bytes>& WriteCalls() const { return m_writeCalls; }
  // Everything written, in one run.
  Bytes Written() const;
  int PurgeCount() const { return m_purges; }
  int TimeoutCount() const { return m_timeouts; }
  std::vector<std::chrono::milliseconds> TimeoutsAsked() const { return m_timeoutsAsked; }
  std::size_t PendingInput() const { return m_input.size(); }
  // True when every step of the script has been played.
  bool ScriptDone() const { return m_nextStep >= m_steps.size(); }
  std::string OpenedName() const { return m_openedName; }

 private:
  void PlaySteps();
  std::string StepName(std::size_t index) const;

  std::vector<Step> m_steps;
  std::size_t m_nextStep = 0;
  bool m_scripted = false;
  Bytes m_unmatched;  // written bytes not yet taken by a step
  std::deque<std::uint8_t> m_input;
  // Arrivals still to come, by the clock's elapsed time, in order.
  std::deque<std::pair<std::chrono::nanoseconds, Bytes>> m_later;
  bool m_hungUp = false;
  bool m_open = false;
  std::optional<Error> m_openError;
  std::size_t m_chunkLimit = 0;
  FakeClock* m_clock = nullptr;
  std::string m_openedName;

  std::vector<std::string> m_events;
  std::vector<Bytes> m_writeCalls;
  int m_purges = 0;
  int m_timeouts = 0;
  std::vector<std::chrono::milliseconds> m_timeoutsAsked;
};

}  // namespace fw::test
