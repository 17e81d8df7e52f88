#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/feedback.h"
#include "core/result.h"
#include "device/protocol_codes.h"
#include "device/serial_port.h"

namespace fw {

class TraceLog;

// Bytes of a read that the trace shows as "**" instead of their value: the
// identity record carries the firmware account's password.
struct TraceMask {
  std::size_t offset = 0;  // first masked byte, counted from the start of the read
  std::size_t count = 0;   // 0: nothing masked
};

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

  // Opens and configures the port. A failure has been shown ("Unable to open
  // the port", "Unable to configure the serial port" or "Unable to set the
  // time-out parameters") and its reason noted; the error is the port's.
  Result<void> OpenPort(const std::string& portName);
  // Callers that close a port on their way out need not look at the result:
  // a close that failed has been noted.
  enum class Closed {
    kClosed,   // an open port was closed
    kNotOpen,  // no port was open
    kFailed,   // the close failed; the reason has been noted
  };
  Closed ClosePort();
  bool IsOpen() const;

  // Writes the low 8 bits of `value`.
  Result<void> SendByte(int value);
  Result<void> SendBytes(std::span<const std::uint8_t> bytes);

  // One byte, or kTimeout after the byte time-out. A stop request ends the
  // wait with kCancelled, unless `onStop` is kFinishRead: an answer the
  // protocol must not lose (a block's) is waited for all the same.
  Result<std::uint8_t> ReadByte(SerialPort::OnStop onStop = SerialPort::OnStop::kEndRead);
  // Exactly buffer.size() bytes; each one waits at most the byte time-out.
  // `progress` is told the count received so far after each read. A byte
  // that does not come is kTimeout naming its place ("no byte after 2000 ms
  // at byte 4711 of 70000"); a port that went away is kPortIoFailed; a stop
  // request ends the read at once with kCancelled.
  Result<void> ReadExact(std::span<std::uint8_t> buffer,
                         const std::function<void(std::size_t)>& progress = {}, TraceMask secret = {});

  // Purge, then `code` five times. A command that the device answers opens
  // an exchange: until EndExchange(), reads wait for their bytes through a
  // stop request, because bytes the device expects (a module index, an image
  // header) would otherwise be taken from the end code that follows.
  Result<void> SendCommand(std::uint8_t code);
  // The exchange opened by the last command is over; the next stop request
  // ends reads at once again.
  void EndExchange() { m_exchangeOpen = false; }
  bool InExchange() const { return m_exchangeOpen; }
  // Whether a port step failed as a port that went away does: the step's
  // error has said so, and nothing more is sent in this session.
  bool LineLost() const { return m_lineLost; }
  // SendCommand(0xA0), then ClosePort. After a lost line only ClosePort:
  // the loss has been reported once already.
  void EndSession();

  void Pause(std::chrono::milliseconds duration);

  // A line of text in the trace, if one is attached.
  void TraceNote(std::string_view text);

  Feedback& feedback() { return m_feedback; }
  Clock& clock() { return m_clock; }
  TraceLog* trace() { return m_trace; }
  std::chrono::milliseconds byteTimeout() const { return m_byteTimeout; }

 private:
  void TraceReceived(std::span<const std::uint8_t> chunk, std::size_t offset, TraceMask secret);
  void NoteFailure(const Error& error);

  SerialPort& m_port;
  Feedback& m_feedback;
  Clock& m_clock;
  std::chrono::milliseconds m_byteTimeout;
  TraceLog* m_trace = nullptr;
  bool m_exchangeOpen = false;
  bool m_lineLost = false;
};

// Closes the link's exchange when a device command returns, whichever way.
class ExchangeScope {
 public:
  explicit ExchangeScope(SerialLink& link) : m_link(link) {}
  ~ExchangeScope() { m_link.EndExchange(); }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  SerialLink& m_link;
};

}  // namespace fw
