#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "sim/pty_link.h"
#include "sim/transcript.h"

namespace fw::sim {

// How one exchange with the host ended.
enum class ExchangeOutcome {
  kDone,        // answered as configured (faults included)
  kAbandoned,   // the host went quiet or stopped reading; back to waiting for commands
  kHungUp,      // a hang-up fault closed the line; the simulator ends
  kStopped,     // SIGTERM or SIGINT arrived while waiting for the host
  kLinkClosed,  // the master failed
};

// The bytes from the host, with the repetitions of each command taken care
// of. The host sends every command code five times in a row; the device acts
// on the first and swallows up to four directly following copies, whether
// they arrive between exchanges or where an exchange expects its first byte
// from the host (the module index, the image header).
class HostInput {
 public:
  static constexpr int kRepetitionsAfterFirst = 4;

  HostInput(PtyLink& link, Transcript& transcript) : m_link(link), m_transcript(transcript) {}

  // Between exchanges: the next byte that is not a swallowed repetition.
  LinkStatus NextIdleByte(std::uint8_t& byte, std::chrono::milliseconds timeout);

  // Marks `code` as the command being served: its copies that follow are swallowed.
  void BeginCommand(std::uint8_t code);

  // Inside an exchange: the next byte from the host, repetitions skipped.
  LinkStatus ReadExchangeByte(std::uint8_t& byte, std::chrono::milliseconds timeout);

  // Waits at most `timeout` for each repetition still outstanding, so that an
  // end code's copies are counted before the simulator ends. A byte that is
  // not a repetition is kept for the next read.
  void SwallowOutstandingRepetitions(std::chrono::milliseconds timeout);

 private:
  LinkStatus Read(std::uint8_t& byte, std::chrono::milliseconds timeout);
  bool IsRepetition(std::uint8_t byte);

  PtyLink& m_link;
  Transcript& m_transcript;
  std::uint8_t m_currentCode = 0;
  int m_repetitionsLeft = 0;
  std::optional<std::uint8_t> m_keptByte;
};

}  // namespace fw::sim
