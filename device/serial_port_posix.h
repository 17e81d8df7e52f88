#pragma once

#include <string>

#include "device/serial_port.h"

namespace fw {

// The serial port on POSIX termios, with poll() for the read deadlines. It
// works on real ports and pseudo-terminals alike; modem-control lines a
// pseudo-terminal lacks (ENOTTY) are not an error there. A port whose
// settings fail is closed again at once, so the program never keeps a port
// it cannot use locked against itself.
class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort() = default;
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  Result<void> Open(const std::string& deviceName) override;
  Result<void> Close() override;
  bool IsOpen() const override { return m_fd >= 0; }
  Result<void> Purge() override;
  Result<void> Write(std::span<const std::uint8_t> bytes) override;
  Result<std::size_t> ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override;
  void SetOnStop(OnStop onStop) override { m_onStop = onStop; }

  // System calls made on the port since it was opened (benchmarks).
  std::uint64_t CallCount() const { return m_calls; }

 private:
  Result<void> ApplyLineSettings();
  Result<void> ApplyReadTimeouts();
  void CloseDescriptor();

  std::string m_name;
  int m_fd = -1;
  std::uint64_t m_calls = 0;
  OnStop m_onStop = OnStop::kEndRead;
};

}  // namespace fw
