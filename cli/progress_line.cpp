#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>

#include "core/messages.h"

namespace fw {
namespace {

int Columns(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts `text` to `columns` characters without splitting a UTF-8 sequence.
std::string FirstColumns(std::string_view text, int columns) {
  std::size_t at = 0;
  int taken = 0;
  while (at < text.size()) {
    std::size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (taken == columns) break;
    ++taken;
    at = next;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::string_view StageLabel(std::string_view stage) {
  if (stage == kStageLogRead) return messages::kProgressLog;
  if (stage == kStageModuleRead) return messages::kProgressModule;
  if (stage == kStageFirmwareDownload) return messages::kProgressDownload;
  if (stage == kStageImageWrite) return messages::kProgressImageWrite;
  if (stage == kStageSelfUpdate) return messages::kProgressSelfUpdate;
  if (stage == kStageUpload) return messages::kProgressUpload;
  return messages::kProgressTransfer;
}

void ProgressLine::SetPlace(const ProgressPlace& place) {
  m_label = place.label.empty() ? std::string(StageLabel(place.stage)) : std::string(place.label);
  m_index = place.index;
  m_count = place.count;
  m_name = std::string(place.name);
}

void ProgressLine::SetName(std::string_view name) { m_name = std::string(name); }

void ProgressLine::Start(std::uint64_t totalBytes, TimePoint now) {
  m_total = totalBytes;
  m_done = 0;
  m_start = now;
  m_lastDrawn.reset();
  m_lastText.clear();
}

std::optional<std::string> ProgressLine::Advance(std::uint64_t doneBytes, TimePoint now, int columns) {
  if (m_total == 0) return std::nullopt;
  // What the transfer reached, never beyond its size.
  m_done = std::min(doneBytes, m_total);
  const bool due = !m_lastDrawn || now - *m_lastDrawn >= kRedrawInterval || m_done == m_total;
  if (!due) return std::nullopt;
  std::string text = Text(now, columns);
  if (text == m_lastText) return std::nullopt;
  m_lastDrawn = now;
  m_lastText = text;
  return text;
}

std::string ProgressLine::Text(TimePoint now, int columns, Course course) const {
  std::string place = m_label.empty() ? std::string(messages::kProgressTransfer) : m_label;
  if (m_index > 0) {
    place += " " + std::to_string(m_index);
    if (m_count > 0) place += "/" + std::to_string(m_count);
  }
  if (!m_name.empty()) place += " " + m_name;

  std::string figures;
  if (m_total > 0) {
    const auto percent = static_cast<int>(m_done * 100 / m_total);
    figures = std::to_string(percent) + " %  " + std::to_string(m_done) + "/" + std::to_string(m_total) + " Bytes";
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
    figures += "  " + messages::ClockDuration(std::chrono::duration_cast<std::chrono::seconds>(elapsed));
    if (m_done == m_total || course == Course::kStopped) {
      // Nothing remains to estimate.
    } else if (elapsed >= kMeasureBeforeEstimate && m_done > 0) {
      const double perMillisecond = static_cast<double>(m_done) / static_cast<double>(elapsed.count());
      const double remainingMs = static_cast<double>(m_total - m_done) / perMillisecond;
      // Rounded up: an estimate of 0:00 before the end would run ahead.
      const auto remaining = std::chrono::seconds(static_cast<long long>(std::ceil(remainingMs / 1000.0)));
      figures += "  " + messages::ProgressRemaining(messages::ClockDuration(remaining));
    }
  }
  // The figures are what a narrow terminal keeps; the name gives way first.
  const int room = columns - 1;
  const int figuresColumns = Columns(figures);
  if (figures.empty()) return FirstColumns(place, room);
  if (Columns(place) + 2 + figuresColumns <= room) return place + "  " + figures;
  const int placeRoom = room - 2 - figuresColumns;
  if (placeRoom >= 4) return FirstColumns(place, placeRoom) + "  " + figures;
  return FirstColumns(figures, room);
}

}  // namespace fw
