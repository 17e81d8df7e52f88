#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/feedback.h"

namespace fw {

// Feedback on a terminal: message box texts on stderr (the success texts on
// stdout), notes on stderr, and a one-line progress bar on stderr when it is
// a terminal.
class TerminalFeedback final : public Feedback {
 public:
  TerminalFeedback();

  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t totalBytes) override;
  void SetProgressPosition(std::uint64_t doneBytes) override;

 private:
  void ClearBar();

  std::mutex m_mutex;
  bool m_barEnabled;
  bool m_barShown = false;
  std::uint64_t m_total = 0;
};

}  // namespace fw
