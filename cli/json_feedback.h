#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/feedback.h"
#include "device/port_list.h"
#include "operations/operation_report.h"

namespace fw {

// The version of the event stream that --json writes. It changes only when
// an event or field a script may rely on changes its meaning or goes away;
// new events and new fields keep it. docs/json-events.md describes it.
inline constexpr int kJsonEventsVersion = 1;

// One stream of JSON lines that several writers share (the station's
// devices): each event is written whole under the stream's lock, so lines
// never interleave.
class JsonLines {
 public:
  explicit JsonLines(std::FILE* out) : m_out(out) {}
  void Write(const nlohmann::json& event);

 private:
  std::mutex m_mutex;
  std::FILE* m_out;
};

// Feedback as JSON lines on stdout, one event per line, for scripts: a start
// event, progress per transfer at a few lines a second, every message box
// and note as a message event, and a result event at the end. Nothing else
// reaches stdout while it is in use.
class JsonFeedback final : public Feedback {
 public:
  static constexpr std::chrono::milliseconds kProgressInterval{250};

  explicit JsonFeedback(std::string_view command, std::FILE* out = stdout);
  // One device of a station on the stream `lines`: it writes no start event
  // (the station did) and puts `tags` (the port, later the device) into
  // every event.
  JsonFeedback(std::shared_ptr<JsonLines> lines, nlohmann::json tags);

  // The stream, for the feedbacks of a station's devices.
  std::shared_ptr<JsonLines> Lines() const { return m_lines; }
  // Adds a field every later event carries.
  void Tag(const std::string& key, const nlohmann::json& value);
  // Writes an event of the caller's own (a station device's end) with the tags.
  void Emit(nlohmann::json event);

  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t totalBytes) override;
  void SetProgressPosition(std::uint64_t doneBytes) override;
  void SetProgressStage(std::string_view stage) override;
  void SetProgressPlace(const ProgressPlace& place) override;
  void SetProgressName(std::string_view name) override;

  // The last line: `facts` are merged into it beside "ok" and "exit". Only
  // the first call writes; later ones find the stream closed.
  void Result(int exitStatus, const nlohmann::json& facts);

 private:
  void Write(const nlohmann::json& event);
  void WriteProgress(std::uint64_t done);
  void FlushProgress();

  std::mutex m_mutex;
  std::shared_ptr<JsonLines> m_lines;
  nlohmann::json m_tags = nlohmann::json::object();
  bool m_finished = false;
  std::string m_stage = "transfer";
  int m_placeIndex = 0;      // the step's place in the run, 0 when none was given
  int m_placeCount = 0;
  std::string m_placeName;
  int m_transfer = 0;
  std::uint64_t m_total = 0;
  std::uint64_t m_pending = 0;      // the last position given
  std::uint64_t m_written = 0;      // the last position written for this transfer
  bool m_anyWritten = false;
  std::chrono::steady_clock::time_point m_lastWrite{};
};

// The serial ports as the result event of `ports --json` lists them.
nlohmann::json PortsFacts(const std::vector<SerialPortInfo>& ports);

// The report's facts as the result event carries them.
nlohmann::json ReportFacts(const OperationReport& report);

class CliContext;

// The exit status the command will end with: a command a stop signal ended
// before its successful end gets 128 + the signal, as a shell expects.
int FinalExitStatus(int exitCode);

// Writes the result event of a command run with --json, with `facts` beside
// "ok" and "exit"; does nothing without --json.
void EmitJsonResult(CliContext& context, const nlohmann::json& facts = nlohmann::json::object());

}  // namespace fw
