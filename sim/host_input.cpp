/*
 * Hands out the host's bytes one at a time and drops the copies that directly follow a command
 * code. Beginning a command allows four copies; each match uses one up, and the first different
 * byte cancels the rest, so the same code after it counts as a new byte. A byte read too far waits
 * in a one-byte slot that the next read empties first.
 */
#include "sim/host_input.h"

namespace fw::sim {

LinkStatus HostInput::Read(std::uint8_t& byte, std::chrono::milliseconds timeout) {
  if (m_keptByte) {
    byte = *m_keptByte;
    m_keptByte.reset();
    return LinkStatus::kOk;
  }
  return m_link.ReadByte(byte, timeout);
}

bool HostInput::IsRepetition(std::uint8_t byte) {
  if (m_repetitionsLeft > 0 && byte == m_currentCode) {
    --m_repetitionsLeft;
    m_transcript.CountCommandByte(byte);
    m_transcript.Write("repeat", {{"code", HexByte(byte)}});
    return true;
  }
  // Repetitions only ever follow the command directly.
  m_repetitionsLeft = 0;
  return false;
}

void HostInput::BeginCommand(std::uint8_t code) {
  m_currentCode = code;
  m_repetitionsLeft = kRepetitionsAfterFirst;
  m_transcript.CountCommandByte(code);
}

LinkStatus HostInput::NextIdleByte(std::uint8_t& byte, std::chrono::milliseconds timeout) {
  while (true) {
    const LinkStatus status = Read(byte, timeout);
    if (status != LinkStatus::kOk) return status;
    if (!IsRepetition(byte)) return LinkStatus::kOk;
  }
}

LinkStatus HostInput::ReadExchangeByte(std::uint8_t& byte, std::chrono::milliseconds timeout) {
  return NextIdleByte(byte, timeout);
}

// The timeout starts anew for each byte, so the whole wait can last four times as long.
void HostInput::SwallowOutstandingRepetitions(std::chrono::milliseconds timeout) {
  while (m_repetitionsLeft > 0) {
    std::uint8_t byte = 0;
    if (Read(byte, timeout) != LinkStatus::kOk) return;
    if (!IsRepetition(byte)) {
      m_keptByte = byte;
      return;
    }
  }
}

}  // namespace fw::sim
