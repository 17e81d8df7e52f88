/*
 * Shows the progress of several devices at once, either as a block of lines that a terminal
 * redraws in place or as plain lines written one after the other. StationDeviceFeedback passes
 * each call of a run to the device's JSON stream, if there is one, and then to its row in the
 * StationView. The view's entry points take m_mutex, and the helpers that write or draw count on
 * it being held. EraseBlock and DrawBlock work as a pair through m_drawnLines. The two functions
 * at the end word the results, for one row and for the closing table.
 */
#include "cli/station_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/json_feedback.h"
#include "cli/terminal.h"
#include "core/messages.h"
#include "core/text.h"

namespace fw {
namespace {

constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kPlain = "\033[0m";
// A by-id name runs to sixty characters; its end tells the adapters apart.
constexpr int kPortColumnsAtMost = 28;
// A minimum, not a limit: a longer device number is shown whole and pushes the rest of its line to
// the right.
constexpr int kDeviceColumns = 10;

// Counts every byte that does not continue a UTF-8 character, each character as one column:
// "löschen" has 8 bytes and 7 columns.
int ColumnsOf(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The last `columns` characters of `text`, with "…" in front when cut.
std::string LastColumns(const std::string& text, int columns) {
  if (ColumnsOf(text) <= columns) return text;
  std::size_t at = text.size();
  int taken = 0;
  // Walks back from the end and counts a character only at its first byte, so the cut never falls
  // inside one. One column is kept for the "…": "abcdef" cut to 4 gives "…def".
  while (at > 0 && taken < columns - 1) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++taken;
  }
  return "…" + text.substr(at);
}

// Fills up by characters, not bytes, so names with umlauts still line up. Text that is too long
// comes back uncut.
std::string PaddedTo(const std::string& text, int columns) {
  const int have = ColumnsOf(text);
  return have >= columns ? text : text + std::string(static_cast<std::size_t>(columns - have), ' ');
}

// Cuts `text` to `columns` characters without splitting a UTF-8 sequence.
std::string FirstColumns(const std::string& text, int columns) {
  std::size_t at = 0;
  int taken = 0;
  // Each round takes a first byte and then all its continuation bytes. "löschen" cut to 3 gives
  // "lös", which is 4 bytes. A width of 0 or less gives an empty text.
  while (at < text.size() && taken < columns) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++taken;
  }
  return text.substr(0, at);
}

}  // namespace

StationView::StationView(Screen screen, Verbosity verbosity, bool colour, std::FILE* out, int columns,
                         FinishedRows finished)
    : m_screen(screen), m_verbosity(verbosity), m_colour(colour), m_out(out), m_columns(columns),
      m_finishedRows(finished) {}

// Without a fixed width the terminal is asked on each use, so a draw can follow a resized window.
int StationView::Columns() const { return m_columns > 0 ? m_columns : TerminalColumns(); }

// The returned index is the device's handle for all later calls. It stays valid because rows are
// only added; one that leaves the block is marked, not removed.
int StationView::AddRow(const std::string& port) {
  std::lock_guard lock(m_mutex);
  auto row = std::make_unique<Row>();
  // Port names are the user's, but a watch folder's entries are anyone's.
  row->port = ShownSafely(port, LineBreaks::kEscape);
  m_rows.push_back(std::move(row));
  Redraw(true);
  return static_cast<int>(m_rows.size()) - 1;
}

// On a plain screen nothing is drawn; the number shows in front of the next line written for the
// row.
void StationView::SetDevice(int row, const std::string& deviceNumber) {
  std::lock_guard lock(m_mutex);
  m_rows[row]->device = ShownSafely(deviceNumber, LineBreaks::kEscape);
  Redraw(true);
}

// Gives "COM3: " before the device is known and "COM3 1234: " after. It is for lines that stand
// alone and need no alignment.
std::string StationView::LinePrefix(const Row& row) {
  return row.port + (row.device.empty() ? "" : " " + row.device) + ": ";
}

std::string StationView::Prefix(const Row& row) const {
  if (m_screen == Screen::kPlain) return LinePrefix(row);
  int portColumns = 0;
  // The port column is as wide as the longest name still in the block, up to the limit. With
  // "COM3" and "COM12" it takes 5 columns, and the whole prefix takes 5 + 2 + 10 + 2 = 19.
  for (const auto& each : m_rows) {
    if (!each->left) portColumns = std::max(portColumns, ColumnsOf(each->port));
  }
  portColumns = std::min(portColumns, kPortColumnsAtMost);
  return PaddedTo(LastColumns(row.port, portColumns), portColumns) + "  " + PaddedTo(row.device, kDeviceColumns) +
         "  ";
}

std::string StationView::RowText(const Row& row, Clock::time_point now) const {
  const std::string prefix = Prefix(row);
  // What the prefix leaves of the width, but at least 12. At 80 columns and a prefix of 19 the
  // room is 61, and a result is cut to 60. EraseBlock counts one screen line per row, so a line
  // must not wrap.
  const int room = std::max(Columns() - ColumnsOf(prefix), 12);
  if (row.finished) return prefix + FirstColumns(row.result, room - 1);
  return prefix + row.line.Text(now, room);
}

void StationView::SetPlace(int row, const ProgressPlace& place) {
  std::lock_guard lock(m_mutex);
  Row& target = *m_rows[row];
  target.line.SetPlace(place);
  // A new step starts with a total of 0, so the old step's progress does not carry over. SetRange
  // starts it again once the size is known.
  target.line.Start(0, Clock::now());
  if (m_verbosity < Verbosity::kNormal) return;
  // A plain screen gets one line per step and none for the bytes in between. The width of 1000
  // leaves the text practically uncut.
  if (m_screen == Screen::kPlain) {
    const std::string line = Prefix(target) + target.line.Text(Clock::now(), 1000) + "\n";
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
    return;
  }
  // The step shows at once: the device may take a while to answer.
  Redraw(true);
}

void StationView::SetName(int row, std::string_view name) {
  std::lock_guard lock(m_mutex);
  // Does not draw; the name appears with the next redraw.
  m_rows[row]->line.SetName(ShownSafely(name, LineBreaks::kEscape));
}

void StationView::SetRange(int row, std::uint64_t totalBytes) {
  std::lock_guard lock(m_mutex);
  m_rows[row]->line.Start(totalBytes, Clock::now());
}

void StationView::SetPosition(int row, std::uint64_t doneBytes) {
  std::lock_guard lock(m_mutex);
  Row& target = *m_rows[row];
  // A position counts only once the line was started, and 0 tells nothing new.
  if (!target.line.Started() || doneBytes == 0) return;
  // The row keeps its own pace; the block is redrawn at the view's.
  if (target.line.Advance(doneBytes, Clock::now(), Columns()) && m_screen == Screen::kTerminal) Redraw(false);
}

void StationView::Message(int row, std::string_view text, MessageKind kind) {
  // The row says "fertig" itself; only failures stand above the block.
  if (kind == MessageKind::kSuccess) return;
  std::lock_guard lock(m_mutex);
  // Unlike the notes below, this has no check of the verbosity, so a failure is written even when
  // the block itself is not shown.
  Above(LinePrefix(*m_rows[row]) + std::string(text), true);
}

void StationView::Note(int row, std::string_view text) {
  std::lock_guard lock(m_mutex);
  if (m_verbosity < Verbosity::kNormal) return;
  Above(LinePrefix(*m_rows[row]) + std::string(text), false);
}

void StationView::TraceNote(int row, std::string_view line) {
  std::lock_guard lock(m_mutex);
  if (m_verbosity < Verbosity::kVerbose) return;
  Above(LinePrefix(*m_rows[row]) + std::string(line), false);
}

// For news that belongs to no row. Without a port the text stands alone, and a given port is
// escaped here because no row has done it.
void StationView::StationNote(std::string_view port, std::string_view text) {
  std::lock_guard lock(m_mutex);
  if (m_verbosity < Verbosity::kNormal) return;
  Above((port.empty() ? std::string() : ShownSafely(port, LineBreaks::kEscape) + ": ") + std::string(text), false);
}

void StationView::Finish(int row, const std::string& result, bool failed) {
  std::lock_guard lock(m_mutex);
  Row& target = *m_rows[row];
  // From here on RowText shows the result in place of the progress.
  target.finished = true;
  target.failed = failed;
  target.result = ShownSafely(result, LineBreaks::kEscape);
  if (m_screen == Screen::kPlain) {
    if (m_verbosity < Verbosity::kNormal) return;
    const std::string line = Prefix(target) + target.result + "\n";
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
    return;
  }
  if (m_finishedRows == FinishedRows::kLeave && m_verbosity >= Verbosity::kNormal) {
    // Its last line stands above the block from now on, in full.
    target.left = true;
    // The row has to be marked as left before this call, because Above draws the block again and
    // would otherwise show the device twice.
    Above(LinePrefix(target) + target.result, failed);
    return;
  }
  Redraw(true);
}

void StationView::Flush() {
  std::lock_guard lock(m_mutex);
  // Forced, because the last progress may have been held back by the redraw interval.
  if (m_screen == Screen::kTerminal) Redraw(true);
}

// Writes lasting text over the block: the block is erased, the text takes its place, and the block
// is drawn again below it. The caller holds the lock.
void StationView::Above(const std::string& text, bool failure) {
  // Texts quote servers and devices. Following lines are indented under
  // the first, so the port in front still names them.
  std::string shown = ShownSafely(text);
  std::string indented;
  // "a", a line break and "b" become "a" and, on the next line, two spaces and "b".
  for (const char c : shown) indented += c == '\n' ? std::string("\n  ") : std::string(1, c);
  if (m_screen == Screen::kTerminal) EraseBlock();
  // The colour codes are added after ShownSafely, which is meant for foreign text and should not
  // touch them.
  if (failure && m_colour) indented = std::string(kRed) + indented + std::string(kPlain);
  indented += '\n';
  std::fwrite(indented.data(), 1, indented.size(), m_out);
  if (m_screen == Screen::kTerminal) DrawBlock();
  std::fflush(m_out);
}

void StationView::Redraw(bool force) {
  if (m_screen != Screen::kTerminal || m_verbosity < Verbosity::kNormal) return;
  const auto now = Clock::now();
  // A draw that comes too soon is dropped, not put off. Changes that must be seen at once pass
  // `force`.
  if (!force && now - m_lastDraw < kRedrawInterval) return;
  EraseBlock();
  DrawBlock();
  std::fflush(m_out);
}

void StationView::EraseBlock() {
  // Needed, because terminals read a count of 0 in the cursor movement as 1 and would wipe the
  // line above.
  if (m_drawnLines == 0) return;
  // Up to the block's first line, and everything from there on away.
  const std::string up = "\033[" + std::to_string(m_drawnLines) + "A\r\033[J";
  std::fwrite(up.data(), 1, up.size(), m_out);
  // Nothing is left on the screen now, so a second erase before the next draw does nothing.
  m_drawnLines = 0;
}

// Leaves the cursor at the start of the line below the block, which is where EraseBlock begins to
// count upwards.
void StationView::DrawBlock() {
  if (m_verbosity < Verbosity::kNormal) return;
  const auto now = Clock::now();
  std::string block;
  int lines = 0;
  for (const auto& row : m_rows) {
    if (row->left) continue;
    ++lines;
    const std::string text = RowText(*row, now);
    const bool red = row->finished && row->failed && m_colour;
    // The colour goes around the finished text, since ColumnsOf would count the codes as
    // characters.
    block += red ? std::string(kRed) + text + std::string(kPlain) + "\n" : text + "\n";
  }
  std::fwrite(block.data(), 1, block.size(), m_out);
  // Must match the lines just written, without the rows that left, or the next erase takes too
  // much or too little.
  m_drawnLines = lines;
  m_lastDraw = now;
}

StationDeviceFeedback::StationDeviceFeedback(StationView& view, int row, std::unique_ptr<JsonFeedback> json)
    : m_view(view), m_row(row), m_json(std::move(json)) {}

// Defined here, where JsonFeedback is a complete type that the unique_ptr can delete.
StationDeviceFeedback::~StationDeviceFeedback() = default;

// The JSON stream gets every message, also the success that the view leaves out.
void StationDeviceFeedback::ShowMessage(std::string_view text, MessageKind kind) {
  if (m_json) m_json->ShowMessage(text, kind);
  m_view.Message(m_row, text, kind);
}

void StationDeviceFeedback::Note(std::string_view detail) {
  if (m_json) m_json->Note(detail);
  m_view.Note(m_row, detail);
}

void StationDeviceFeedback::SetProgressRange(std::uint64_t totalBytes) {
  if (m_json) m_json->SetProgressRange(totalBytes);
  m_view.SetRange(m_row, totalBytes);
}

void StationDeviceFeedback::SetProgressPosition(std::uint64_t doneBytes) {
  if (m_json) m_json->SetProgressPosition(doneBytes);
  m_view.SetPosition(m_row, doneBytes);
}

void StationDeviceFeedback::SetProgressStage(std::string_view stage) {
  if (m_json) m_json->SetProgressStage(stage);
  // A bare stage is shown as a place whose other fields are empty or 0.
  m_view.SetPlace(m_row, {stage, {}, 0, 0, {}});
}

void StationDeviceFeedback::SetProgressPlace(const ProgressPlace& place) {
  if (m_json) m_json->SetProgressPlace(place);
  m_view.SetPlace(m_row, place);
}

void StationDeviceFeedback::SetProgressName(std::string_view name) {
  if (m_json) m_json->SetProgressName(name);
  m_view.SetName(m_row, name);
}

void StationDeviceFeedback::Identified(const std::string& deviceNumber) {
  // Events sent through this stream from now on can carry the device, so this has to come before
  // them.
  if (m_json) m_json->Tag("device", deviceNumber);
  m_view.SetDevice(m_row, deviceNumber);
}

std::string StationRowResult(const StationRun& run) {
  switch (run.outcome) {
    case OperationOutcome::kCompleted: return std::string(messages::kStationDeviceDone);
    case OperationOutcome::kCancelled: return std::string(messages::kStationDeviceCancelled);
    case OperationOutcome::kFailed:
    // A replaced program is worded like a failure, because the device's job was not done.
    case OperationOutcome::kProgramReplaced: break;
  }
  return messages::StationDeviceFailed(run.failure.empty() ? std::string(messages::kStationNoReason) : run.failure);
}

// Collects every cell first and pads afterwards, since the widths are known only when all runs are
// in. The headings are the first line and count towards the widths too.
std::string StationSummaryText(const std::vector<StationRun>& runs, StationJob job) {
  if (runs.empty()) return std::string(messages::kStationNoDevice);
  struct Line {
    std::string device, port, result, duration, files;
  };
  std::vector<Line> lines;
  lines.push_back({std::string(messages::kStationColumnDevice), std::string(messages::kStationColumnPort),
                   std::string(messages::kStationColumnResult), std::string(messages::kStationColumnDuration),
                   std::string(messages::kStationColumnFiles)});
  std::size_t completed = 0;
  std::vector<std::string> others;
  for (const StationRun& run : runs) {
    Line line;
    line.device = run.report.device ? run.report.device->folder : std::string(messages::kStationUnknownDevice);
    line.port = ShownSafely(run.port, LineBreaks::kEscape);
    switch (run.outcome) {
      case OperationOutcome::kCompleted: line.result = std::string(messages::kStationResultDone); break;
      case OperationOutcome::kCancelled: line.result = std::string(messages::kStationResultCancelled); break;
      default:
        line.result = std::string(messages::kStationResultFailed) +
                      (run.failure.empty() ? std::string() : ": " + ShownSafely(run.failure, LineBreaks::kEscape));
    }
    line.duration = messages::ClockDuration(std::chrono::duration_cast<std::chrono::seconds>(run.duration));
    // A backup shows how many files it made. An update shows the images written against all in the
    // report, such as 2 of 3.
    if (job == StationJob::kBackup) {
      line.files = messages::StationFiles(run.report.backupFiles.size());
    } else {
      const auto written = static_cast<std::size_t>(std::count_if(
          run.report.images.begin(), run.report.images.end(), [](const ImageWrite& image) { return image.written; }));
      line.files = messages::StationImages(written, run.report.images.size());
    }
    if (run.outcome == OperationOutcome::kCompleted) {
      ++completed;
    } else {
      // Everything not completed is named again under the table, cancelled runs included, with the
      // device's folder when it is known.
      others.push_back(run.report.device ? line.port + " (" + run.report.device->folder + ")" : line.port);
    }
    lines.push_back(std::move(line));
  }
  // Four widths for five columns: the files come last and need no padding.
  std::size_t widths[4] = {};
  for (const Line& line : lines) {
    widths[0] = std::max<std::size_t>(widths[0], ColumnsOf(line.device));
    widths[1] = std::max<std::size_t>(widths[1], ColumnsOf(line.port));
    widths[2] = std::max<std::size_t>(widths[2], ColumnsOf(line.result));
    widths[3] = std::max<std::size_t>(widths[3], ColumnsOf(line.duration));
  }
  std::string text;
  for (const Line& line : lines) {
    text += PaddedTo(line.device, static_cast<int>(widths[0])) + "  " + PaddedTo(line.port, static_cast<int>(widths[1])) +
            "  " + PaddedTo(line.result, static_cast<int>(widths[2])) + "  " +
            PaddedTo(line.duration, static_cast<int>(widths[3])) + "  " + line.files + "\n";
  }
  // The text ends without a line break; the caller adds one before the duration.
  text += messages::StationTotals(runs.size(), completed);
  if (!others.empty()) text += "\n" + messages::StationNotCompleted(others);
  return text;
}

}  // namespace fw
