#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/clock.h"
#include "core/feedback.h"
#include "core/result.h"
#include "device/protocol_codes.h"
#include "device/serial_port.h"

namespace fw {

class TraceLog;

// The link's half of the protocol: open and close the port with the user's
// messages, commands sent five times after a purge, and reads that wait at
// most the byte time-out for every byte expected. How many system calls
// carry the bytes is the port's business; the bytes and pauses are the
// contract with the device.
class SerialLink {
 public:
  SerialLink(SerialPort& port, Feedback& feedback, Clock& clock,
             std::chrono::milliseconds byteTimeout = protocol::kByteTimeout);

  // Writes every byte that crosses the link to `trace` (nullptr: none).
  void SetTrace(TraceLog* trace);

  // 1 when the port is open and configured; 0 after a failure, with
  // "Unable to open the port", "Unable to configure the serial port" or
  // "Unable to set the time-out parameters" shown and the reason noted.
  int OpenPort(const std::string& portName);
  // 1 when an open port was closed, 0 when none was open.
  int ClosePort();
  bool IsOpen() const;

  // Writes the low 8 bits of `value`.
  Result<void> SendByte(int value);
  Result<void> SendBytes(std::span<const std::uint8_t> bytes);

  // One byte, or kTimeout after the byte time-out.
  Result<std::uint8_t> ReadByte();
  // Exactly buffer.size() bytes; each one waits at most the byte time-out.
  // `progress` is told the count received so far after each read.
  Result<void> ReadExact(std::span<std::uint8_t> buffer,
                         const std::function<void(std::size_t)>& progress = {});

  // Purge, then `code` five times.
  Result<void> SendCommand(std::uint8_t code);
  // SendCommand(0xA0), then ClosePort.
  void EndSession();

  void Pause(std::chrono::milliseconds duration);

  Feedback& feedback() { return m_feedback; }
  Clock& clock() { return m_clock; }
  TraceLog* trace() { return m_trace; }
  std::chrono::milliseconds byteTimeout() const { return m_byteTimeout; }

 private:
  SerialPort& m_port;
  Feedback& m_feedback;
  Clock& m_clock;
  std::chrono::milliseconds m_byteTimeout;
  TraceLog* m_trace = nullptr;
};

}  // namespace fw
