#include "device/serial_link.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/trace.h"

namespace fw {
namespace {

std::string_view OpenFailureText(ErrorCode code) {
  switch (code) {
    case ErrorCode::kPortConfigFailed: return messages::kConfigFailed;
    case ErrorCode::kPortTimeoutsFailed: return messages::kTimeoutsFailed;
    default: return messages::kOpenFailed;
  }
}

// The trace is for support and stays English, hence strerror.
std::string DescribeLowLatency(const SerialPort::LowLatencyOutcome& outcome) {
  switch (outcome.state) {
    case SerialPort::LowLatency::kTaken: return "low latency: on";
    case SerialPort::LowLatency::kAlreadyOn: return "low latency: on (already set)";
    case SerialPort::LowLatency::kRefused: return std::string("low latency: refused (") + std::strerror(outcome.errorNumber) + ")";
    case SerialPort::LowLatency::kNotAsked: break;
  }
  return {};
}

tl::unexpected<Error> StopRequested() {
  return Fail(ErrorCode::kCancelled, std::string(messages::kStopRequested));
}

}  // namespace

SerialLink::SerialLink(SerialPort& port, Feedback& feedback, Clock& clock, std::chrono::milliseconds byteTimeout)
    : m_port(port), m_feedback(feedback), m_clock(clock), m_byteTimeout(byteTimeout) {}

void SerialLink::SetTrace(TraceLog* trace) { m_trace = trace; }

void SerialLink::TraceNote(std::string_view text) {
  if (m_trace != nullptr) m_trace->Text(TraceDirection::kNote, text);
}

Result<void> SerialLink::OpenPort(const std::string& portName) {
  TraceNote("open " + portName);
  m_lineLost = false;
  auto opened = m_port.Open(portName);
  if (!opened) {
    TraceNote(opened.error().message);
    m_feedback.ShowMessage(OpenFailureText(opened.error().code), MessageKind::kFailure);
    m_feedback.Note(opened.error().message);
    return Fail(opened.error());
  }
  if (const std::string latency = DescribeLowLatency(m_port.LowLatencyState()); !latency.empty()) TraceNote(latency);
  return {};
}

SerialLink::Closed SerialLink::ClosePort() {
  if (!m_port.IsOpen()) return Closed::kNotOpen;
  TraceNote("close");
  auto closed = m_port.Close();
  if (!closed) {
    m_feedback.Note(closed.error().message);
    return Closed::kFailed;
  }
  return Closed::kClosed;
}

bool SerialLink::IsOpen() const { return m_port.IsOpen(); }

Result<void> SerialLink::SendByte(int value) {
  const std::array<std::uint8_t, 1> byte = {static_cast<std::uint8_t>(value & 0xFF)};
  return SendBytes(byte);
}

Result<void> SerialLink::SendBytes(std::span<const std::uint8_t> bytes) {
  auto written = m_port.Write(bytes);
  if (!written) NoteFailure(written.error());
  if (m_trace != nullptr) {
    m_trace->Bytes(TraceDirection::kToDevice, bytes);
    if (!written) m_trace->Text(TraceDirection::kNote, "the write failed: " + written.error().message);
  }
  return written;
}

Result<std::uint8_t> SerialLink::ReadByte(SerialPort::OnStop onStop) {
  std::array<std::uint8_t, 1> byte{};
  if (m_exchangeOpen) onStop = SerialPort::OnStop::kFinishRead;
  if (onStop == SerialPort::OnStop::kEndRead && OperationCancel().IsRequested()) return StopRequested();
  m_port.SetOnStop(onStop);
  auto received = m_port.ReadSome(byte, m_byteTimeout);
  m_port.SetOnStop(SerialPort::OnStop::kEndRead);
  if (!received) {
    NoteFailure(received.error());
    return Fail(received.error());
  }
  if (*received == 0) {
    return Fail(ErrorCode::kTimeout, messages::NoByteAfter(m_byteTimeout.count()));
  }
  TraceReceived(byte, 0, {});
  return byte[0];
}

Result<void> SerialLink::ReadExact(std::span<std::uint8_t> buffer, const std::function<void(std::size_t)>& progress,
                                   TraceMask secret) {
  std::size_t done = 0;
  const SerialPort::OnStop onStop = m_exchangeOpen ? SerialPort::OnStop::kFinishRead : SerialPort::OnStop::kEndRead;
  m_port.SetOnStop(onStop);
  while (done < buffer.size()) {
    // A port that cannot be woken by the request still stops between reads.
    if (onStop == SerialPort::OnStop::kEndRead && OperationCancel().IsRequested()) return StopRequested();
    // Each call waits at most the byte time-out for the next byte and takes
    // whatever else has arrived, so every expected byte keeps its own limit.
    auto received = m_port.ReadSome(buffer.subspan(done), m_byteTimeout);
    if (!received || *received == 0) m_port.SetOnStop(SerialPort::OnStop::kEndRead);
    if (!received) {
      NoteFailure(received.error());
      return Fail(received.error());
    }
    if (*received == 0) {
      return Fail(ErrorCode::kTimeout, messages::NoByteAfterAt(m_byteTimeout.count(), done + 1, buffer.size()));
    }
    TraceReceived(buffer.subspan(done, *received), done, secret);
    done += *received;
    if (progress) progress(done);
  }
  m_port.SetOnStop(SerialPort::OnStop::kEndRead);
  return {};
}

void SerialLink::TraceReceived(std::span<const std::uint8_t> chunk, std::size_t offset, TraceMask secret) {
  if (m_trace == nullptr) return;
  // The mask counts from the start of the whole read; the trace sees one
  // chunk of it at a time.
  TraceSecret inChunk;
  const std::size_t maskEnd = secret.offset + secret.count;
  if (secret.count != 0 && offset < maskEnd && offset + chunk.size() > secret.offset) {
    const std::size_t first = secret.offset > offset ? secret.offset - offset : 0;
    inChunk = {first, std::min(maskEnd - offset, chunk.size()) - first};
  }
  m_trace->Bytes(TraceDirection::kFromDevice, chunk, inChunk);
}

Result<void> SerialLink::SendCommand(std::uint8_t code) {
  TraceNote("purge");
  if (auto purged = m_port.Purge(); !purged) {
    NoteFailure(purged.error());
    return purged;
  }
  // The five copies go out in one write: the device only needs them back to
  // back, and one write spares a USB adapter four transfers.
  std::array<std::uint8_t, protocol::kCommandRepeats> copies{};
  copies.fill(code);
  // The end codes and 0x71 get no answer; every other command does.
  m_exchangeOpen = code != protocol::kEndSession && code != protocol::kFirmwareDone && code != protocol::kLogStored;
  return SendBytes(copies);
}

void SerialLink::NoteFailure(const Error& error) {
  if (error.code == ErrorCode::kPortIoFailed) m_lineLost = true;
}

void SerialLink::EndSession() {
  if (!m_port.IsOpen()) return;
  if (m_lineLost) {
    ClosePort();
    return;
  }
  // A device that has gone away cannot be told; the port is closed anyway.
  if (auto sent = SendCommand(protocol::kEndSession); !sent) m_feedback.Note(sent.error().message);
  ClosePort();
}

void SerialLink::Pause(std::chrono::milliseconds duration) { m_clock.Sleep(duration); }

}  // namespace fw
