#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace fw::sim {

// The JSON-lines record of a run: one object per line, each written with a
// single write() so that a reader polling the file never sees half a line.
// Without a path every call is a no-op except the command byte count.
class Transcript {
 public:
  explicit Transcript(const std::filesystem::path& path);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  bool Failed() const { return m_failed; }

  // Adds "t_ms" and "event" to `fields` and writes the line.
  void Write(const std::string& event, nlohmann::json fields = nlohmann::json::object());

  void CountCommandByte(std::uint8_t code) { ++m_commandBytes[code]; }
  // The closing "summary" line with the raw command byte counts.
  void WriteSummary();

 private:
  int m_fd = -1;
  bool m_failed = false;
  std::chrono::steady_clock::time_point m_start;
  std::map<std::uint8_t, int> m_commandBytes;
};

// "0x3F"
std::string HexByte(std::uint8_t byte);

}  // namespace fw::sim
