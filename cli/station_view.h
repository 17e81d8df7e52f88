#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_line.h"
#include "cli/terminal_feedback.h"
#include "core/feedback.h"
#include "operations/station.h"

namespace fw {

class JsonFeedback;
class JsonLines;

// What a technician at a station reads at a glance, on standard error.
//
// On a terminal: one line per device, redrawn in place as a block at the
// bottom of the screen (port, device number, the step and its figures from
// ProgressLine); a message is written above the block, which is drawn anew
// below it. Without a terminal: one plain line per step and per message,
// each prefixed with the port, so a log of the run reads like a list.
class StationView {
 public:
  enum class Screen { kTerminal, kPlain };
  using Clock = std::chrono::steady_clock;
  // Redraws of the whole block, whatever the rows ask for.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // What a finished device's line does on a terminal: it stays in the block
  // (a bench serviced once), or it leaves the block for a line of its own
  // above it, so that a station watching all day keeps a block of the
  // devices at work only.
  enum class FinishedRows { kStay, kLeave };

  StationView(Screen screen, Verbosity verbosity, bool colour, std::FILE* out = stderr,
              int columns = 0 /* 0: the terminal's */, FinishedRows finished = FinishedRows::kStay);

  // A row for a run on `port`; the rows stay in the order they were added.
  int AddRow(const std::string& port);
  void SetDevice(int row, const std::string& deviceNumber);
  void SetPlace(int row, const ProgressPlace& place);
  void SetName(int row, std::string_view name);
  void SetRange(int row, std::uint64_t totalBytes);
  void SetPosition(int row, std::uint64_t doneBytes);
  // A message box text or a note of the run on `row`.
  void Message(int row, std::string_view text, MessageKind kind);
  void Note(int row, std::string_view text);
  // A line of the run's transcript, shown with -v.
  void TraceNote(int row, std::string_view line);
  // The run is over: its row shows `result` from now on.
  void Finish(int row, const std::string& result, bool failed);
  // A line of the station itself (a port that came or went), prefixed with
  // the port when one is given.
  void StationNote(std::string_view port, std::string_view text);
  // The block as it stands, whatever the interval; before the summary.
  void Flush();

 private:
  struct Row {
    std::string port;
    std::string device;
    ProgressLine line;
    std::string result;
    bool finished = false;
    bool failed = false;
    bool left = false;  // no longer in the block (FinishedRows::kLeave)
  };

  // A row's port and device in its column, and in front of a line of text.
  std::string Prefix(const Row& row) const;
  static std::string LinePrefix(const Row& row);
  std::string RowText(const Row& row, Clock::time_point now) const;
  int Columns() const;
  void Above(const std::string& text, bool failure);
  void Redraw(bool force);
  void EraseBlock();
  void DrawBlock();

  const Screen m_screen;
  const Verbosity m_verbosity;
  const bool m_colour;
  std::FILE* const m_out;
  const int m_columns;
  const FinishedRows m_finishedRows;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Row>> m_rows;
  int m_drawnLines = 0;
  Clock::time_point m_lastDraw{};
};

// The Feedback of one device run on the station: its texts and progress go
// to its row of the view and, with --json, to the shared event stream with
// the port and (once known) the device number on every event.
class StationDeviceFeedback final : public Feedback {
 public:
  StationDeviceFeedback(StationView& view, int row, std::unique_ptr<JsonFeedback> json);
  ~StationDeviceFeedback() override;

  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t totalBytes) override;
  void SetProgressPosition(std::uint64_t doneBytes) override;
  void SetProgressStage(std::string_view stage) override;
  void SetProgressPlace(const ProgressPlace& place) override;
  void SetProgressName(std::string_view name) override;

  void Identified(const std::string& deviceNumber);
  JsonFeedback* Json() { return m_json.get(); }

 private:
  StationView& m_view;
  const int m_row;
  std::unique_ptr<JsonFeedback> m_json;
};

// What a finished run's row says: "fertig – Gerät kann ab", "Fehler: …".
std::string StationRowResult(const StationRun& run);

// The table at the end of a station: device, port, result, duration,
// files or images; then the totals and the devices that did not complete.
std::string StationSummaryText(const std::vector<StationRun>& runs, StationJob job);

}  // namespace fw
