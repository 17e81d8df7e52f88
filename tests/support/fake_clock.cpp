/*
 * Keeps one elapsed-time counter that steady and wall time each add to a fixed start, so both move
 * in step; Sleep and Advance raise it, and only Sleep also records a pause.
 */
#include "tests/support/fake_clock.h"

namespace fw::test {

// Starting the steady side at one hour leaves that much to subtract from Now() before it falls
// below the clock's epoch.
FakeClock::FakeClock(std::chrono::system_clock::time_point wallStart)
    : m_steadyStart(std::chrono::steady_clock::time_point(std::chrono::hours(1))), m_wallStart(wallStart) {}

std::chrono::steady_clock::time_point FakeClock::Now() {
  return m_steadyStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_elapsed);
}

std::chrono::system_clock::time_point FakeClock::WallNow() {
  return m_wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(m_elapsed);
}

void FakeClock::Sleep(std::chrono::milliseconds duration) {
  m_pauses.push_back(duration);
  m_elapsed += duration;
}

void FakeClock::Advance(std::chrono::nanoseconds duration) { m_elapsed += duration; }

std::chrono::milliseconds FakeClock::TotalPaused() const {
  std::chrono::milliseconds total{0};
  for (const auto pause : m_pauses) total += pause;
  return total;
}

}  // namespace fw::test
