#include "cli/terminal_feedback.h"

#include <cstdio>
#include <string>

#include "cli/json_feedback.h"
#include "cli/terminal.h"
#include "core/text.h"

namespace fw {
namespace {

constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kPlain = "\033[0m";

void WriteLine(std::FILE* out, std::string_view text, std::string_view colour = {}) {
  // Messages may quote a server's reply or a device's name.
  const std::string shown = ShownSafely(text);
  if (!colour.empty()) std::fwrite(colour.data(), 1, colour.size(), out);
  std::fwrite(shown.data(), 1, shown.size(), out);
  if (!colour.empty()) std::fwrite(kPlain.data(), 1, kPlain.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

TerminalFeedback::TerminalFeedback()
    : m_lineEnabled(IsTerminal(Stream::kError)), m_colour(ColourWanted(Stream::kError)) {}

TerminalFeedback::~TerminalFeedback() = default;

void TerminalFeedback::EnableJson(std::string_view command) {
  std::lock_guard lock(m_mutex);
  m_json = std::make_unique<JsonFeedback>(command);
  m_lineEnabled = false;
}

void TerminalFeedback::SetVerbosity(Verbosity verbosity) {
  std::lock_guard lock(m_mutex);
  m_verbosity = verbosity;
}

void TerminalFeedback::ClearLine() {
  if (!m_lineShown) return;
  std::fputs("\r\033[K", stderr);
  m_lineShown = false;
}

void TerminalFeedback::Draw(const std::string& text) {
  if (!m_lineEnabled || m_verbosity < Verbosity::kNormal) return;
  // The line is drawn over itself: text that came from the device was made
  // safe when it was named, and the figures are ours.
  std::fputs("\r\033[K", stderr);
  const std::string shown = ShownSafely(text, LineBreaks::kEscape);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
  m_lineShown = true;
}

void TerminalFeedback::ShowMessage(std::string_view text, MessageKind kind) {
  std::lock_guard lock(m_mutex);
  ClearLine();
  if (m_json) m_json->ShowMessage(text, kind);
  if (kind == MessageKind::kFailure) {
    WriteLine(stderr, text, m_colour ? kRed : std::string_view());
    return;
  }
  if (m_verbosity < Verbosity::kNormal) return;
  WriteLine(m_json ? stderr : stdout, text);
}

void TerminalFeedback::Note(std::string_view detail) {
  std::lock_guard lock(m_mutex);
  ClearLine();
  if (m_json) m_json->Note(detail);
  if (m_verbosity < Verbosity::kNormal) return;
  WriteLine(stderr, detail);
}

void TerminalFeedback::TraceNote(std::string_view line) {
  std::lock_guard lock(m_mutex);
  if (m_verbosity < Verbosity::kVerbose) return;
  ClearLine();
  WriteLine(stderr, line);
}

void TerminalFeedback::PrintLine(std::string_view text) {
  std::lock_guard lock(m_mutex);
  ClearLine();
  const std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void TerminalFeedback::SetProgressRange(std::uint64_t totalBytes) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressRange(totalBytes);
  m_line.Start(totalBytes, std::chrono::steady_clock::now());
}

void TerminalFeedback::SetProgressStage(std::string_view stage) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressStage(stage);
  m_line.SetPlace({stage, {}, 0, 0, {}});
}

void TerminalFeedback::SetProgressPlace(const ProgressPlace& place) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressPlace(place);
  m_line.SetPlace(place);
  m_line.Start(0, std::chrono::steady_clock::now());
  // The place shows at once: the device may take a while to answer.
  Draw(m_line.Text(std::chrono::steady_clock::now(), TerminalColumns()));
}

void TerminalFeedback::SetProgressName(std::string_view name) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressName(name);
  m_line.SetName(ShownSafely(name, LineBreaks::kEscape));
}

void TerminalFeedback::SetProgressPosition(std::uint64_t doneBytes) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressPosition(doneBytes);
  if (!m_line.Started()) return;
  if (doneBytes == 0) {
    // The transfer is over. A whole one gives way to what follows; one
    // that broke off stays on the screen where it stopped, above the
    // message that says why.
    if (m_line.Done() > 0 && !m_line.Complete() && m_lineShown) {
      Draw(m_line.Text(std::chrono::steady_clock::now(), TerminalColumns(), ProgressLine::Course::kStopped));
      std::fputc('\n', stderr);
      m_lineShown = false;
    }
    ClearLine();
    return;
  }
  if (auto text = m_line.Advance(doneBytes, std::chrono::steady_clock::now(), TerminalColumns())) Draw(*text);
}

}  // namespace fw
