#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "sim/pty_link.h"
#include "sim/transcript.h"

namespace fw::sim {

// One line of wire bytes from a recording (docs/record-format.md): the bytes
// of one write by the host ("tx") or one read by it ("rx").
struct RecordedChunk {
  enum class Side { kHost, kDevice };
  Side side = Side::kHost;
  double seconds = 0;  // "t": seconds since the recording started
  std::vector<std::uint8_t> bytes;
};

// The wire of a recording in the order the host met it. The reader is this
// program's own: the format is the contract with ferrowick, not shared code.
struct Recording {
  std::vector<RecordedChunk> wire;
  std::size_t HostByteCount() const;
};

// Reads a recording. Refuses a file that is not one (no header, another
// format or version) and names the line of a malformed event; lines of
// other kinds (server steps, notes, the outcome) are passed over.
Result<Recording> LoadRecording(const std::filesystem::path& path);

enum class ReplayTiming {
  kRecorded,  // each answer waits as long after the host's bytes as it did when recorded
  kFast,      // each answer goes out as soon as the host's bytes are in
};

enum class ReplayEnd {
  kComplete,    // the whole recording was played, then a stop request came
  kDeparted,    // the host sent other bytes than the recording holds; reported on stderr
  kIncomplete,  // a stop request came before the host had sent all its recorded bytes
  kLinkClosed,  // the master failed
};

// Plays the device's side of a recording on the pty: waits for the host's
// recorded bytes and answers with what the device sent after them. A host
// that departs from the recording is told nothing: the replay reports where
// it departed (offset in the host's stream, expected and received bytes),
// answers nothing more and ends.
class Replayer {
 public:
  Replayer(const Recording& recording, PtyLink& link, Transcript& transcript, ReplayTiming timing)
      : m_recording(recording), m_link(link), m_transcript(transcript), m_timing(timing) {}

  ReplayEnd Run();

  // The departure's report, "" when the host kept to the recording.
  const std::string& Departure() const { return m_departure; }
  // How many of the host's recorded bytes have arrived.
  std::size_t HostBytesMatched() const { return m_hostOffset; }

 private:
  // Waits for the host's next byte; false when a stop request or a broken
  // line ended the wait first.
  bool NextHostByte(std::uint8_t& byte, LinkStatus& status);
  ReplayEnd Depart(std::vector<std::uint8_t> expected, std::uint8_t received);
  // Takes the host's recorded bytes of chunk `index`; an end when the host
  // departs from them or the wait is cut short.
  std::optional<ReplayEnd> AwaitHostChunk(std::size_t index);
  // What the host should have sent from `offset` of chunk `index` on, across
  // the host's chunks that follow, as much as the report shows.
  std::vector<std::uint8_t> ExpectedFrom(std::size_t index, std::size_t offset) const;
  // Sends the device's chunk `index`, after its recorded pause when the
  // timing is kept; `lastEvent` is when the previous chunk was done here.
  std::optional<ReplayEnd> AnswerWithChunk(std::size_t index, std::chrono::steady_clock::time_point lastEvent);

  const Recording& m_recording;
  PtyLink& m_link;
  Transcript& m_transcript;
  ReplayTiming m_timing;
  std::size_t m_hostOffset = 0;
  std::string m_departure;
};

const char* ReplayEndName(ReplayEnd end);

}  // namespace fw::sim
