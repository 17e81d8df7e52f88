#pragma once

#include <chrono>
#include <functional>

namespace fw::test {

// Asks `condition` every `pollInterval` until it holds or `timeout` has
// passed; true when it held. It is asked once more at the deadline, and no
// pause runs past it, so a caller that acts at the deadline (kills a
// program at an instant) acts on time.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout,
               std::chrono::steady_clock::duration pollInterval = std::chrono::milliseconds(10));

}  // namespace fw::test
