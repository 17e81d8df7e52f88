#pragma once

#include "device/serial_link.h"
#include "operations/operations.h"

namespace fw {

// The opening steps that Update and the memory backup share: the
// self-update check once per run, the server settings, the port and the
// identification.
enum class SessionStart {
  kReady,            // port open, device identified
  kStopped,          // a step failed and told the user; the port is closed
  kProgramReplaced,  // the self-update put a new program in place
};

SessionStart BeginDeviceSession(OperationContext& context, SerialLink& link);

// Reads the device log. On failure tells the user, ends the session with
// the end code and returns false: a log that did not arrive whole is never
// stored on the server.
bool ReadLogOrEnd(OperationContext& context, SerialLink& link);

}  // namespace fw
