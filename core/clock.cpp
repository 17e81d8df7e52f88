#include "core/clock.h"

#include <thread>

namespace fw {

void SystemClock::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace fw
