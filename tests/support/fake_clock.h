#pragma once

#include <chrono>
#include <vector>

#include "core/clock.h"

namespace fw::test {

// A clock that never sleeps: Sleep() advances the time at once and records
// the pause, so tests see the protocol's pauses without waiting for them.
class FakeClock final : public Clock {
 public:
  // 2009-03-07 13:05:09 UTC unless told otherwise.
  explicit FakeClock(std::chrono::system_clock::time_point wallStart =
                         std::chrono::system_clock::time_point(std::chrono::seconds(1236431109)));

  std::chrono::steady_clock::time_point Now() override;
  std::chrono::system_clock::time_point WallNow() override;
  void Sleep(std::chrono::milliseconds duration) override;

  // Time passing without a pause the program asked for (a read time-out).
  void Advance(std::chrono::nanoseconds duration);

  const std::vector<std::chrono::milliseconds>& Pauses() const { return m_pauses; }
  std::chrono::milliseconds TotalPaused() const;
  std::chrono::nanoseconds Elapsed() const { return m_elapsed; }

 private:
  std::chrono::steady_clock::time_point m_steadyStart;
  std::chrono::system_clock::time_point m_wallStart;
  std::chrono::nanoseconds m_elapsed{0};
  std::vector<std::chrono::milliseconds> m_pauses;
};

}  // namespace fw::test
