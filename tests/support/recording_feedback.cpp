/*
 * Stores messages, notes and progress values in separate lists in the order they arrive. One mutex
 * guards the lists and the hook, and the readers return copies, so a test can look while another
 * thread is still reporting.
 */
#include "tests/support/recording_feedback.h"

namespace fw::test {

void RecordingFeedback::ShowMessage(std::string_view text, MessageKind kind) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(m_mutex);
    m_messages.push_back({std::string(text), kind});
    // The hook is copied under the lock but called after it is released: it may then call
    // Messages() or OnMessage(), which would deadlock on this mutex otherwise. The message is
    // stored first, so the hook already finds it in the list.
    hook = m_onMessage;
  }
  if (hook) hook(text);
}

void RecordingFeedback::Note(std::string_view detail) {
  std::lock_guard lock(m_mutex);
  m_notes.emplace_back(detail);
}

void RecordingFeedback::SetProgressRange(std::uint64_t totalBytes) {
  std::lock_guard lock(m_mutex);
  m_ranges.push_back(totalBytes);
}

void RecordingFeedback::SetProgressPosition(std::uint64_t doneBytes) {
  std::lock_guard lock(m_mutex);
  m_positions.push_back(doneBytes);
}

void RecordingFeedback::OnMessage(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(m_mutex);
  // Replaces the earlier hook; an empty function turns it off.
  m_onMessage = std::move(hook);
}

std::vector<RecordedMessage> RecordingFeedback::Messages() const {
  std::lock_guard lock(m_mutex);
  return m_messages;
}

std::vector<std::string> RecordingFeedback::MessageTexts() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> texts;
  for (const auto& message : m_messages) texts.push_back(message.text);
  return texts;
}

std::vector<std::string> RecordingFeedback::Notes() const {
  std::lock_guard lock(m_mutex);
  return m_notes;
}

std::string RecordingFeedback::NoteText() const {
  std::lock_guard lock(m_mutex);
  std::string all;
  // Each note ends with a newline: "a" and "b" give "a\nb\n".
  for (const auto& note : m_notes) all += note + '\n';
  return all;
}

std::vector<std::uint64_t> RecordingFeedback::Ranges() const {
  std::lock_guard lock(m_mutex);
  return m_ranges;
}

std::vector<std::uint64_t> RecordingFeedback::Positions() const {
  std::lock_guard lock(m_mutex);
  return m_positions;
}

}  // namespace fw::test
