#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "device/identity.h"
#include "device/serial_link.h"
#include "operations/operations.h"

namespace fw {

// What a device that answered the identification is left with when a stop
// comes while the identity record arrives. The runs differ in how they end
// with the device, and a stop at the door ends them the same way.
enum class StopAtDoor {
  // The end code, then the port closes: the session ends as Update and the
  // memory backup always end theirs.
  kEndSession,
  // The port closes without an end code, as after the dropped-file write.
  kClosePort,
  // Not looked at here: the run's first command meets the stop and leaves
  // the device out of it (the service commands).
  kLeaveToCommand,
};

// What the door does with the mark of an interrupted image write once the
// device has answered.
enum class MarkAtDoor {
  kClear,  // the device answered, so whatever the mark warned of is over
  // Left for the run that acts on the device: a look that changes nothing
  // (update --dry-run) must not take the warning from the Update after it.
  kKeep,
};

// The one way into a device: opens `portName` on `link` (with the run's
// trace), waits for a quiet line, identifies the device and settles the
// mark of an interrupted image write: cleared once the device answered,
// named to the user when it did not. Notes in `context.report` that the port
// opened and which device answered.
//
// Every failure has been shown to the user; the error carries the reason.
// A port whose configuration failed may still be open, a failed
// identification has closed it. kCancelled: a stop was asked for during the
// identification and `stop` has been followed (the port is closed).
Result<DeviceIdentity> OpenIdentifiedDevice(OperationContext& context, SerialLink& link, const std::string& portName,
                                            StopAtDoor stop, MarkAtDoor mark = MarkAtDoor::kClear);

// The opening steps that Update and the memory backup share: the
// self-update check once per run, the server settings, then the door.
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
  kToStore,   // a log, or the empty log of a device that keeps none, is in `log`
  kBrokenOff, // the log broke off: nothing to store, `reason` says where; the device is still there
  kLinkLost,  // the port went away; the user has been told and the port is closed
  kCancelled, // a stop was asked for: nothing to store; the port is still open
};

struct SessionLogRead {
  SessionLog outcome = SessionLog::kToStore;
  std::string reason;  // kBrokenOff only
  // kToStore only: the log's bytes in the context's transfer buffer, valid
  // until the run's next transfer.
  std::span<const std::uint8_t> log;
};

// Reads the device log. A log that did not arrive whole is never stored on
// the server, but the device has not gone: the operation decides how to go
// on without it.
SessionLogRead ReadSessionLog(OperationContext& context, SerialLink& link);

}  // namespace fw
