#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "cli/progress_line.h"
#include "core/feedback.h"

namespace fw {

class JsonFeedback;

// How much the command line says besides its results.
enum class Verbosity {
  kFailuresOnly,  // -qq
  kQuiet,         // -q: failures and the summary
  kNormal,
  kVerbose,       // -v: the transcript's notes as well
};

// Feedback on a terminal: message box texts on stderr (the success texts on
// stdout), notes on stderr, and one line of progress on stderr when it is a
// terminal, redrawn in place. With --json, stdout carries JSON events
// instead: every text goes to stderr for the person watching and to the
// events for the script, and the line gives way to progress events.
class TerminalFeedback final : public Feedback {
 public:
  TerminalFeedback();
  ~TerminalFeedback() override;

  // Turns stdout into the JSON event stream of `command`; writes its start event.
  void EnableJson(std::string_view command);
  // The event stream, or nullptr without --json.
  JsonFeedback* Json() { return m_json.get(); }

  void SetVerbosity(Verbosity verbosity);
  Verbosity GetVerbosity() const { return m_verbosity; }
  // Whether failures on stderr are coloured.
  bool Coloured() const { return m_colour; }

  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t totalBytes) override;
  void SetProgressPosition(std::uint64_t doneBytes) override;
  void SetProgressStage(std::string_view stage) override;
  void SetProgressPlace(const ProgressPlace& place) override;
  void SetProgressName(std::string_view name) override;

  // A line of the transcript, shown with -v.
  void TraceNote(std::string_view line);
  // Writes `text` to stdout as a line, after the progress line is cleared
  // (the summary).
  void PrintLine(std::string_view text);

 private:
  void ClearLine();
  void Draw(const std::string& text);

  std::mutex m_mutex;
  bool m_lineEnabled;
  bool m_colour;
  bool m_lineShown = false;
  Verbosity m_verbosity = Verbosity::kNormal;
  ProgressLine m_line;
  std::unique_ptr<JsonFeedback> m_json;
};

}  // namespace fw
