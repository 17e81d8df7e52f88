#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/feedback.h"

namespace fw::test {

struct RecordedMessage {
  std::string text;
  MessageKind kind;
};

// Feedback that keeps everything it is told, in order, for the tests to
// read back.
class RecordingFeedback final : public Feedback {
 public:
  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t totalBytes) override;
  void SetProgressPosition(std::uint64_t doneBytes) override;

  // Runs while a message is "on screen", before ShowMessage returns: a test
  // can look at what the transfer had done when the message came.
  void OnMessage(std::function<void(std::string_view)> hook);

  std::vector<RecordedMessage> Messages() const;
  std::vector<std::string> MessageTexts() const;
  std::vector<std::string> Notes() const;
  // All notes in one text, for searching.
  std::string NoteText() const;
  std::vector<std::uint64_t> Ranges() const;
  std::vector<std::uint64_t> Positions() const;

 private:
  mutable std::mutex m_mutex;
  std::function<void(std::string_view)> m_onMessage;
  std::vector<RecordedMessage> m_messages;
  std::vector<std::string> m_notes;
  std::vector<std::uint64_t> m_ranges;
  std::vector<std::uint64_t> m_positions;
};

}  // namespace fw::test
