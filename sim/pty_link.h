#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace fw::sim {

enum class LinkStatus {
  kOk,
  kTimeout,  // nothing arrived, or the host read nothing, within the time allowed
  kStopped,  // SIGTERM or SIGINT while waiting
  kClosed,   // the master is closed (after a hang-up) or failed
};

// The device's end of a pseudo-terminal pair. The host opens the slave by
// its path; the simulator reads and writes the master. A slave descriptor
// stays open here for the whole run, so the master never reads EIO when the
// host closes the port between operations.
//
// Reads are buffered: whatever has arrived is taken in one read() and handed
// out byte by byte. With a pace rate the link behaves like the cable: output
// leaves no faster than the line rate, and a received byte is handed out no
// earlier than the wire could have carried it.
class PtyLink {
 public:
  using Clock = std::chrono::steady_clock;

  static Result<std::unique_ptr<PtyLink>> Create(int paceBaud);
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  const std::string& SlavePath() const { return m_slavePath; }

  // Hands out the next received byte, waiting at most `timeout`. A byte that
  // has already arrived is returned even after a stop request; only a wait
  // for new input ends with kStopped.
  LinkStatus ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout);

  // Writes all bytes; gives up when the host accepts nothing for `timeout`
  // (the pty buffer is full because nobody reads the slave).
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);
  LinkStatus WriteByte(std::uint8_t byte, std::chrono::milliseconds timeout) { return Write({&byte, 1}, timeout); }

  // Waits until the host has read everything written so far, at most `timeout`.
  void WaitUntilHostHasRead(std::chrono::milliseconds timeout);

  // Closes the master and the kept slave descriptor: the host sees the line
  // go away, as when a USB adapter is unplugged.
  void HangUp();

 private:
  PtyLink() = default;
  // Reads what has arrived without waiting. False when the master failed.
  bool TakeArrived();

  int m_masterFd = -1;
  int m_slaveFd = -1;
  std::string m_slavePath;

  std::vector<std::uint8_t> m_input;
  std::vector<Clock::time_point> m_inputRelease;  // only when pacing
  std::size_t m_inputHead = 0;

  Clock::duration m_byteTime{0};  // zero: full speed
  std::size_t m_pacedChunk = 1;
  Clock::time_point m_lastInputRelease{};
  Clock::time_point m_outputLineFree{};
};

}  // namespace fw::sim
