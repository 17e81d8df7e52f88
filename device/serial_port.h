#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace fw {

// The byte pipe to the device. The real one is POSIX termios
// (serial_port_posix.cpp); tests use a scripted fake. Open() applies the
// line settings (57600 8N1, raw, no flow control, DTR and RTS inactive) and
// takes the port exclusively. Errors: kPortOpenFailed, kPortConfigFailed,
// kPortTimeoutsFailed from Open(); kPortIoFailed when the port goes away.
class SerialPort {
 public:
  // Whether the driver passes received bytes on at once. USB adapters (FTDI
  // and others) otherwise hold them up to 16 ms, which every answer of the
  // device pays for. Asking is best effort: a port that refuses still works.
  enum class LowLatency {
    kNotAsked,   // not open, or a port without such a setting
    kTaken,      // switched on at open, switched back at close
    kAlreadyOn,  // the driver had it on before; left as it was
    kRefused,    // the driver said no (a pseudo-terminal: ENOTTY or EINVAL)
  };
  struct LowLatencyOutcome {
    LowLatency state = LowLatency::kNotAsked;
    int errorNumber = 0;  // why it was refused
  };

  // What a read does when the operation is asked to stop (core/cancel.h).
  enum class OnStop {
    kEndRead,     // the read ends at once with kCancelled
    kFinishRead,  // the read waits for its byte as usual (an answer the protocol must not lose)
  };

  virtual ~SerialPort() = default;

  virtual Result<void> Open(const std::string& deviceName) = 0;
  virtual Result<void> Close() = 0;
  virtual bool IsOpen() const = 0;

  // Discards pending input and output.
  virtual Result<void> Purge() = 0;

  // Writes all bytes in as few calls as the driver allows.
  virtual Result<void> Write(std::span<const std::uint8_t> bytes) = 0;

  // Waits at most `timeout` for the first byte, then returns what has
  // arrived (at least one byte, at most buffer.size()). A time-out returns 0.
  // A stop request ends the wait with kCancelled unless SetOnStop() said
  // kFinishRead.
  virtual Result<std::size_t> ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;

  // How the following reads treat a stop request. A port that cannot be
  // woken keeps its reads as they are; the link checks the request between
  // them.
  virtual void SetOnStop(OnStop) {}

  // What the last Open() got when it asked for low latency.
  virtual LowLatencyOutcome LowLatencyState() const { return {}; }
};

}  // namespace fw
