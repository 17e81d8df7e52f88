/*
 * Sends texts to stderr and keeps one time stamp per progress update, from which the peak rate is
 * worked out afterwards.
 */
#include "bench/counting_feedback.h"

#include <algorithm>
#include <cstdio>

namespace fw::bench {

void CountingFeedback::ShowMessage(std::string_view text, MessageKind) {
  std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
}

void CountingFeedback::Note(std::string_view detail) {
  std::fprintf(stderr, "note: %.*s\n", static_cast<int>(detail.size()), detail.data());
}

void CountingFeedback::SetProgressRange(std::uint64_t) {
  if (m_onRange) m_onRange();
}

void CountingFeedback::SetProgressPosition(std::uint64_t) { m_updates.push_back(std::chrono::steady_clock::now()); }

std::size_t CountingFeedback::PeakPerSecond() const {
  std::size_t peak = 0;
  std::size_t first = 0;
  // Slides a window under one second long: with updates at 0, 0.4 and 1.0 s, the last drops the
  // first, so the peak is 2.
  for (std::size_t last = 0; last < m_updates.size(); ++last) {
    while (m_updates[last] - m_updates[first] >= std::chrono::seconds(1)) ++first;
    peak = std::max(peak, last - first + 1);
  }
  return peak;
}

}  // namespace fw::bench
