/*
 * Polls a condition on the calling thread against a steady-clock deadline.
 */
#include "tests/support/wait_until.h"

#include <algorithm>
#include <thread>

namespace fw::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout,
               std::chrono::steady_clock::duration pollInterval) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the clock is read, so even a zero or negative timeout asks once.
    if (condition()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min(pollInterval, deadline - now));
  }
}

}  // namespace fw::test
