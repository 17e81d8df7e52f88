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
  virtual Result<std::size_t> ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
};

}  // namespace fw
