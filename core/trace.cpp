/*
 * Renders the events of a run as one line of text and one JSON line, each only if its file is
 * open. An event takes the mutex first and reads the clock once, so both forms carry the same
 * moment and times in a file part never run backwards. The two write helpers do not lock: the
 * event methods call them with the mutex held, the constructor before the object is shared.
 */
#include "core/trace.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "core/state.h"
#include "core/text.h"

namespace fw {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kDigits[] = "0123456789abcdef";

// A steady clock, so setting the PC's time during a run does not bend the trace. The value means
// something only as a difference to another one.
std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* Arrow(TraceDirection direction) {
  switch (direction) {
    case TraceDirection::kToDevice: return "host->dev";
    case TraceDirection::kFromDevice: return "dev->host";
    case TraceDirection::kToServer: return "host->ftp";
    case TraceDirection::kFromServer: return "ftp->host";
    // Padded to the nine characters of the other arrows, so that the bodies line up.
    case TraceDirection::kNote: return "note     ";
  }
  return "?";
}

// The recording's key for a line of text.
const char* TextKey(TraceDirection direction) {
  switch (direction) {
    case TraceDirection::kToServer: return "ftp_tx";
    case TraceDirection::kFromServer: return "ftp_rx";
    default: return "note";
  }
}

bool IsSecret(std::size_t position, TraceSecret secret) {
  // The range is half open: offset 15 with count 6 covers positions 15 to 20.
  return secret.count != 0 && position >= secret.offset && position < secret.offset + secret.count;
}

// "30 30 30", with "**" for secret bytes.
std::string SpacedHex(std::span<const std::uint8_t> bytes, TraceSecret secret) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    if (IsSecret(i, secret)) {
      text += "**";
    } else {
      // High half first: 0x3A gives "3a".
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 0x0F];
    }
  }
  return text;
}

// "303030", with "00" for secret bytes: a replay still has a byte to send.
std::string PackedHex(std::span<const std::uint8_t> bytes, TraceSecret secret) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t value = IsSecret(i, secret) ? 0 : bytes[i];
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
  }
  return text;
}

// Microseconds are as fine as a pty's timing means anything.
double Rounded(double seconds) { return static_cast<double>(static_cast<std::int64_t>(seconds * 1e6 + 0.5)) / 1e6; }

// Wall-clock time in whole seconds, for the header alone; empty when the conversion fails.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Server text and notes come from outside and may hold any bytes; the
// recording must stay one valid JSON object per line all the same.
std::string Dumped(const Json& line) { return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

TraceLog::TraceLog(const std::filesystem::path& readablePath) : TraceLog(readablePath, std::filesystem::path()) {}

// The start is taken before either file is opened, so both count from the same zero. A file that
// does not open raises no error here; callers ask IsOpen() and RecordIsOpen().
TraceLog::TraceLog(const std::filesystem::path& readablePath, const std::filesystem::path& recordPath, OpenMode mode)
    : m_startNs(MonotonicNs()) {
  // Binary keeps '\n' a single byte on Windows too.
  const std::ios::openmode how =
      std::ios::out | std::ios::binary | (mode == OpenMode::kAppend ? std::ios::app : std::ios::trunc);
  if (!readablePath.empty()) {
    PrepareOwnerOnlyFile(readablePath);
    m_readable.open(readablePath, how);
  }
  if (!recordPath.empty()) {
    PrepareOwnerOnlyFile(recordPath);
    // An appended part starts with a header of its own: the program that
    // writes it is another build, and its times count from its own start.
    m_record.open(recordPath, how);
    if (m_record.is_open()) {
      // The ordered JSON type writes keys as they are inserted, so "format" comes first.
      Json header;
      header["format"] = kRecordFormatName;
      header["version"] = kRecordFormatVersion;
      header["program"] = "ferrowick";
      header["program_version"] = kProgramVersion;
      header["build"] = kProgramBuild;
      header["start"] = UtcNow();
      WriteRecordLine(Dumped(header));
    }
  }
}

double TraceLog::Seconds() const { return static_cast<double>(MonotonicNs() - m_startNs) / 1e9; }

void TraceLog::WriteReadable(double seconds, TraceDirection direction, std::string_view body) {
  if (!m_readable.is_open()) return;
  // Holds only the time and the arrow, normally 21 characters; the body is streamed separately and
  // may have any length. From 1000 seconds on the time outgrows its ten columns and shifts the
  // line.
  char head[48];
  std::snprintf(head, sizeof head, "%10.6f %s ", seconds, Arrow(direction));
  m_readable << head << body << '\n';
  m_readable.flush();
  // Checked after the flush, since a full disk may show only then. The stream's error state is not
  // cleared, so later lines are dropped and the flag stays set.
  if (!m_readable) m_readableFailed = true;
}

void TraceLog::WriteRecordLine(const std::string& line) {
  if (!m_record.is_open()) return;
  m_record << line << '\n';
  // Flushed per line: a run that is killed still leaves a recording that
  // ends on a whole line.
  m_record.flush();
  if (!m_record) m_recordFailed = true;
}

void TraceLog::Bytes(TraceDirection direction, std::span<const std::uint8_t> bytes, TraceSecret secret) {
  if (bytes.empty()) return;
  std::lock_guard lock(m_mutex);
  const double seconds = Seconds();
  WriteReadable(seconds, direction, SpacedHex(bytes, secret));
  if (m_record.is_open()) {
    Json line;
    // Rounded to the nearest microsecond: 1.2345678 becomes 1.234568.
    line["t"] = Rounded(seconds);
    line["dir"] = direction == TraceDirection::kToDevice ? "tx" : "rx";
    line["hex"] = PackedHex(bytes, secret);
    WriteRecordLine(Dumped(line));
  }
}

void TraceLog::LibraryNote(std::string_view text) { TextEchoed(TraceDirection::kNote, text, Echo::kNo); }

void TraceLog::Text(TraceDirection direction, std::string_view text) {
  // Only notes reach the echo; lines of the FTP dialogue go to the files alone.
  TextEchoed(direction, text, direction == TraceDirection::kNote ? Echo::kYes : Echo::kNo);
}

// Line ends at the end are cut first, so "220 ready\r\n" becomes "220 ready"; a text of nothing
// else still leaves an event with an empty body.
void TraceLog::TextEchoed(TraceDirection direction, std::string_view text, Echo echo) {
  std::lock_guard lock(m_mutex);
  const double seconds = Seconds();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // One trace line per note, whatever a server put into its reply.
  const std::string shown = ShownSafely(text, LineBreaks::kEscape);
  WriteReadable(seconds, direction, shown);
  // Runs with the mutex held, which is not recursive: the callback must not call back into this
  // log.
  if (m_echo && echo == Echo::kYes) m_echo(shown);
  if (m_record.is_open()) {
    Json line;
    line["t"] = Rounded(seconds);
    // The trimmed text, not the escaped one: JSON does its own escaping, and a second layer would
    // change what a reader gets back.
    line[TextKey(direction)] = std::string(text);
    WriteRecordLine(Dumped(line));
  }
}

void TraceLog::ServerStep(std::string_view step, bool ok, std::string_view detail) {
  std::lock_guard lock(m_mutex);
  const double seconds = Seconds();
  // Both words fill seven characters, so the step names line up.
  std::string body = std::string(ok ? "ok     " : "failed ") + std::string(step);
  if (!detail.empty()) body += ": " + std::string(detail);
  const std::string shown = ShownSafely(body, LineBreaks::kEscape);
  WriteReadable(seconds, TraceDirection::kNote, shown);
  if (m_echo) m_echo(shown);
  if (m_record.is_open()) {
    Json line;
    line["t"] = Rounded(seconds);
    line["ftp"] = std::string(step);
    line["ok"] = ok;
    // Written even when empty, unlike in the readable line, so the record's fields stay the same
    // for each step.
    line["detail"] = std::string(detail);
    WriteRecordLine(Dumped(line));
  }
}

// Goes to the files but not to the echo. Any status other than 0 counts as "failure", with the
// number kept beside it.
void TraceLog::Outcome(int exitStatus) {
  std::lock_guard lock(m_mutex);
  const double seconds = Seconds();
  WriteReadable(seconds, TraceDirection::kNote, "exit status " + std::to_string(exitStatus));
  if (m_record.is_open()) {
    Json line;
    line["t"] = Rounded(seconds);
    line["outcome"] = exitStatus == 0 ? "success" : "failure";
    line["exit"] = exitStatus;
    WriteRecordLine(Dumped(line));
  }
}

}  // namespace fw
