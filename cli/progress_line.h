#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/feedback.h"

namespace fw {

// One line of progress as a person reads it on a terminal:
//
//   Modul 3/8 Kalibrierung  42 %  25210/60016 Bytes  0:12  noch 0:17
//
// the step and its place in the run, then the current transfer. It knows
// no terminal and no clock: the caller passes the time of each event and
// draws the text where it wants (one line on stderr; a station draws one per
// device). The remaining time comes from the rate measured over this
// transfer, so it never promises more than the line has delivered, and it
// shows only once a second of transfer has been measured.
class ProgressLine {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A person cannot follow faster redraws; slower ones look stuck.
  static constexpr std::chrono::milliseconds kRedrawInterval{200};
  static constexpr std::chrono::seconds kMeasureBeforeEstimate{1};

  // The step whose transfers follow. Without a place the stage's own word
  // labels the line.
  void SetPlace(const ProgressPlace& place);
  void SetName(std::string_view name);

  // A transfer of `totalBytes` begins at `now`.
  void Start(std::uint64_t totalBytes, TimePoint now);
  // The transfer has reached `doneBytes`. Returns the line to draw, or
  // std::nullopt when the last one is too recent or nothing changed.
  std::optional<std::string> Advance(std::uint64_t doneBytes, TimePoint now, int columns);
  // Whether the transfer goes on: one that broke off shows where it
  // stopped, with no time left to promise.
  enum class Course { kRunning, kStopped };
  // The line as it stands, whatever the interval: for the transfer's end,
  // which must show where it stopped.
  std::string Text(TimePoint now, int columns, Course course = Course::kRunning) const;

  bool Started() const { return m_total > 0; }
  std::uint64_t Done() const { return m_done; }
  bool Complete() const { return m_total > 0 && m_done == m_total; }

 private:
  std::string m_label;
  int m_index = 0;
  int m_count = 0;
  std::string m_name;
  std::uint64_t m_total = 0;
  std::uint64_t m_done = 0;
  TimePoint m_start{};
  std::optional<TimePoint> m_lastDrawn;
  std::string m_lastText;
};

// The word a stage is shown by when no step gave its own label.
std::string_view StageLabel(std::string_view stage);

}  // namespace fw
