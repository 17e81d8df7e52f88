#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/feedback.h"

namespace fw::bench {

// Stands where the dialog or the terminal bar would: counts the progress
// updates that reach the front end and when they came. Messages and notes go
// to stderr so that a failed run says why.
class CountingFeedback final : public Feedback {
 public:
  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t totalBytes) override;
  void SetProgressPosition(std::uint64_t doneBytes) override;

  // Called when a transfer sets its progress range, which it does once its
  // handshake is over and its data phase begins.
  void OnRange(std::function<void()> hook) { m_onRange = std::move(hook); }

  void Reset() { m_updates.clear(); }
  std::size_t Updates() const { return m_updates.size(); }
  // The most updates that fell into any one second: what the front end has
  // to paint at worst, whether the transfer lasts a tenth of a second or a
  // minute.
  std::size_t PeakPerSecond() const;

 private:
  std::vector<std::chrono::steady_clock::time_point> m_updates;
  std::function<void()> m_onRange;
};

}  // namespace fw::bench
