#pragma once

#include <chrono>

#include "core/result.h"
#include "device/serial_link.h"
#include "device/serial_port.h"

namespace fw {

// How long the line must stay silent before a session's first command, and
// how long the host listens for that silence at most.
struct QuietLineTimes {
  std::chrono::milliseconds quiet{100};
  std::chrono::milliseconds limit{10000};
};

// A run that was killed or lost power in the middle of a log or module read
// leaves the device sending the rest of it, for seconds at the line rate.
// The next session's identification would read that tail instead of the
// answer and fail with "FK-Communication Error"; so before its first
// command a session listens until the line has been silent for
// `times.quiet`, throwing away what arrives. A healthy device costs one
// quiet span.
//
// `port` must be the port `link` works on, open. Succeeds when the line is
// quiet; kTimeout when it was still busy after `times.limit`: the user has
// been told, nothing was sent to the device and the port is closed. A port
// that fails and a stop request end the wait as a quiet line does: the first
// command meets them just the same and reports them as it would without the
// wait.
Result<void> AwaitQuietLine(SerialLink& link, SerialPort& port, QuietLineTimes times = {});

}  // namespace fw
