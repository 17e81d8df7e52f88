#pragma once

#include <string>

#include "device/identity.h"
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
  kCancelled,        // a stop was asked for; the port is closed (an identified device got the end code)
};

struct DeviceSession {
  SessionStart start = SessionStart::kStopped;
  DeviceIdentity device;  // kReady only: what the identification returned
};

// Opens `portName` for `link`, waits for a quiet line and identifies the
// device.
DeviceSession BeginDeviceSession(OperationContext& context, SerialLink& link, const std::string& portName);

// What the log read leaves the operation to do.
enum class SessionLog {
  kToStore,   // a log, or the empty log of a device that keeps none, is in the transfer buffer
  kBrokenOff, // the log broke off: nothing to store, `reason` says where; the device is still there
  kLinkLost,  // the port went away; the user has been told and the port is closed
  kCancelled, // a stop was asked for: nothing to store; the port is still open
};

struct SessionLogRead {
  SessionLog outcome = SessionLog::kToStore;
  std::string reason;  // kBrokenOff only
};

// Reads the device log. A log that did not arrive whole is never stored on
// the server, but the device has not gone: the operation decides how to go
// on without it.
SessionLogRead ReadSessionLog(OperationContext& context, SerialLink& link);

}  // namespace fw
