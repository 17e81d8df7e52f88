#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/serial_port.h"

// The driver's serial-info record (linux/serial.h).
struct serial_struct;

namespace fw {

// The driver's serial-info requests, TIOCGSERIAL and TIOCSSERIAL, as the
// port makes them: the real ::ioctl, or a script in the tests, which no
// pseudo-terminal can play (it refuses both). 0 on success; -1 with errno
// set on failure, as ioctl() does.
using SerialInfoIoctl = std::function<int(int fd, unsigned long request, serial_struct* info)>;
int SystemSerialInfoIoctl(int fd, unsigned long request, serial_struct* info);

// The serial port on POSIX termios, with poll() for the read deadlines. It
// works on real ports and pseudo-terminals alike; modem-control lines a
// pseudo-terminal lacks (ENOTTY) are not an error there. A port whose
// settings fail is closed again at once, so the program never keeps a port
// it cannot use locked against itself.
//
// On open it asks the driver for low latency (ASYNC_LOW_LATENCY) and puts
// the flag back as it found it at close; see SerialPort::LowLatency.
class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(SerialInfoIoctl serialInfo = &SystemSerialInfoIoctl);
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
  LowLatencyOutcome LowLatencyState() const override { return m_lowLatency; }

  // System calls made on the port since it was opened (benchmarks).
  std::uint64_t CallCount() const { return m_calls; }

 private:
  Result<void> ApplyLineSettings();
  Result<void> ApplyReadTimeouts();
  void AskForLowLatency();
  void RestoreLatency();
  void CloseDescriptor();

  SerialInfoIoctl m_serialInfo;
  LowLatencyOutcome m_lowLatency;
  // The driver flags found at open, when the port switched low latency on.
  std::optional<int> m_flagsBeforeOpen;
  std::string m_name;
  int m_fd = -1;
  std::uint64_t m_calls = 0;
  OnStop m_onStop = OnStop::kEndRead;
};

}  // namespace fw
