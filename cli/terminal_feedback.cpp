#include "cli/terminal_feedback.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/json_feedback.h"
#include "core/text.h"

namespace fw {

TerminalFeedback::TerminalFeedback() : m_barEnabled(isatty(STDERR_FILENO) == 1) {}

TerminalFeedback::~TerminalFeedback() = default;

void TerminalFeedback::EnableJson(std::string_view command) {
  std::lock_guard lock(m_mutex);
  m_json = std::make_unique<JsonFeedback>(command);
  m_barEnabled = false;
}

void TerminalFeedback::ClearBar() {
  if (!m_barShown) return;
  std::fputs("\r\033[K", stderr);
  m_barShown = false;
}

void TerminalFeedback::ShowMessage(std::string_view text, MessageKind kind) {
  std::lock_guard lock(m_mutex);
  ClearBar();
  if (m_json) m_json->ShowMessage(text, kind);
  std::FILE* out = kind == MessageKind::kSuccess && !m_json ? stdout : stderr;
  // Messages may quote a server's reply or a device's name.
  const std::string shown = ShownSafely(text);
  std::fwrite(shown.data(), 1, shown.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void TerminalFeedback::Note(std::string_view detail) {
  std::lock_guard lock(m_mutex);
  ClearBar();
  if (m_json) m_json->Note(detail);
  const std::string shown = ShownSafely(detail);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fputc('\n', stderr);
}

void TerminalFeedback::SetProgressRange(std::uint64_t totalBytes) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressRange(totalBytes);
  m_total = totalBytes;
}

void TerminalFeedback::SetProgressStage(std::string_view stage) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressStage(stage);
}

void TerminalFeedback::SetProgressPosition(std::uint64_t doneBytes) {
  std::lock_guard lock(m_mutex);
  if (m_json) m_json->SetProgressPosition(doneBytes);
  if (!m_barEnabled || m_total == 0) return;
  if (doneBytes == 0) {
    ClearBar();
    return;
  }
  constexpr int kWidth = 40;
  const std::uint64_t shown = doneBytes > m_total ? m_total : doneBytes;
  const int filled = static_cast<int>(shown * kWidth / m_total);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %llu/%llu", bar.c_str(), static_cast<int>(shown * 100 / m_total),
               static_cast<unsigned long long>(shown), static_cast<unsigned long long>(m_total));
  std::fflush(stderr);
  m_barShown = true;
}

}  // namespace fw
