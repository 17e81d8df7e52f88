#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace fw {

enum class TraceDirection { kToDevice, kFromDevice, kToServer, kFromServer, kNote };

// A readable transcript of a run for support (`--trace FILE`): time since the
// start, direction, and the bytes in hex or the server's text. Callers mask
// secrets before they get here; the trace writes what it is given.
class TraceLog {
 public:
  explicit TraceLog(const std::string& path);
  bool IsOpen() const { return m_out.is_open(); }
  // Whether a write has failed since the file was opened (a full disk).
  bool WriteFailed() const { return m_writeFailed; }

  void Bytes(TraceDirection direction, std::span<const std::uint8_t> bytes);
  void Text(TraceDirection direction, std::string_view text);

 private:
  void Prefix(TraceDirection direction);

  std::mutex m_mutex;
  std::ofstream m_out;
  std::int64_t m_startNs;
  bool m_writeFailed = false;
};

}  // namespace fw
