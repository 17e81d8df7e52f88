/*
 * Writes each event as one line of JSON, stamped with the time since the transcript was created. A
 * failed open or write sets a flag and does not throw, so the run goes on without a complete
 * record.
 */
#include "sim/transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace fw::sim {

std::string HexByte(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

Transcript::Transcript(const std::filesystem::path& path) : m_start(std::chrono::steady_clock::now()) {
  if (path.empty()) return;
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  // An empty path returns earlier and does not count as a failure.
  m_failed = m_fd < 0;
}

Transcript::~Transcript() {
  if (m_fd >= 0) ::close(m_fd);
}

void Transcript::Write(const std::string& event, nlohmann::json fields) {
  if (m_fd < 0) return;
  // Rounded below to three decimals: 12.34567 becomes 12.346.
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
  // Time and event lead each line so that the file reads well by eye.
  nlohmann::ordered_json line = {{"t_ms", std::round(elapsedMs * 1000.0) / 1000.0}, {"event", event}};
  // A field named "t_ms" or "event" would replace the leading value.
  for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  // Binary bytes (a module name, an image name) must not make dump() throw.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(m_fd, text.data() + done, text.size() - done);
    // Stop signals interrupt system calls without a restart, so an interrupted write is tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      m_failed = true;
      return;
    }
    done += static_cast<std::size_t>(written);
  }
}

void Transcript::WriteSummary() {
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [code, count] : m_commandBytes) counts[HexByte(code)] = count;
  Write("summary", {{"command_bytes", counts}});
}

}  // namespace fw::sim
