#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/feedback.h"

namespace fw {

class JsonFeedback;

// Feedback on a terminal: message box texts on stderr (the success texts on
// stdout), notes on stderr, and a one-line progress bar on stderr when it is
// a terminal. With --json, stdout carries JSON events instead: every text
// goes to stderr for the person watching and to the events for the script,
// and the bar gives way to progress events.
class TerminalFeedback final : public Feedback {
 public:
  TerminalFeedback();
  ~TerminalFeedback() override;

  // Turns stdout into the JSON event stream of `command`; writes its start event.
  void EnableJson(std::string_view command);
  // The event stream, or nullptr without --json.
  JsonFeedback* Json() { return m_json.get(); }

  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t totalBytes) override;
  void SetProgressPosition(std::uint64_t doneBytes) override;
  void SetProgressStage(std::string_view stage) override;

 private:
  void ClearBar();

  std::mutex m_mutex;
  bool m_barEnabled;
  bool m_barShown = false;
  std::uint64_t m_total = 0;
  std::unique_ptr<JsonFeedback> m_json;
};

}  // namespace fw
