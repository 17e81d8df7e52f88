#include "core/trace.h"

#include <chrono>
#include <cstdio>

#include "core/text.h"

namespace fw {
namespace {

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* Arrow(TraceDirection direction) {
  switch (direction) {
    case TraceDirection::kToDevice: return "host->dev";
    case TraceDirection::kFromDevice: return "dev->host";
    case TraceDirection::kToServer: return "host->ftp";
    case TraceDirection::kFromServer: return "ftp->host";
    case TraceDirection::kNote: return "note     ";
  }
  return "?";
}

}  // namespace

TraceLog::TraceLog(const std::string& path) : m_out(path, std::ios::out | std::ios::trunc), m_startNs(MonotonicNs()) {}

void TraceLog::Prefix(TraceDirection direction) {
  const double seconds = static_cast<double>(MonotonicNs() - m_startNs) / 1e9;
  char head[48];
  std::snprintf(head, sizeof head, "%10.6f %s ", seconds, Arrow(direction));
  m_out << head;
}

void TraceLog::Bytes(TraceDirection direction, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(m_mutex);
  Prefix(direction);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string line;
  line.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) line += ' ';
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0x0F];
  }
  m_out << line << '\n';
  m_out.flush();
  if (!m_out) m_writeFailed = true;
}

void TraceLog::Text(TraceDirection direction, std::string_view text) {
  std::lock_guard lock(m_mutex);
  Prefix(direction);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // One trace line per note, whatever a server put into its reply.
  m_out << ShownSafely(text, LineBreaks::kEscape) << '\n';
  m_out.flush();
  if (!m_out) m_writeFailed = true;
}

}  // namespace fw
