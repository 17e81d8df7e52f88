#pragma once

#include <cstdint>
#include <string>

#include "device/serial_port.h"

namespace fw {

// The serial port on the Win32 communications API: CreateFileW on the
// device namespace name, the DCB for the line, COMMTIMEOUTS for the read
// deadlines. Reads use the "return what has arrived, wait for the first
// byte at most so long" mode of COMMTIMEOUTS, in slices short enough that a
// stop request ends a wait promptly. A port whose settings fail is closed
// again at once, as on POSIX.
class Win32SerialPort final : public SerialPort {
 public:
  Win32SerialPort() = default;
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  Result<void> Open(const std::string& deviceName) override;
  Result<void> Close() override;
  bool IsOpen() const override;
  Result<void> Purge() override;
  Result<void> Write(std::span<const std::uint8_t> bytes) override;
  Result<std::size_t> ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override;
  void SetOnStop(OnStop onStop) override { m_onStop = onStop; }

 private:
  Result<void> ApplyLineSettings();
  Result<void> ApplyTimeouts();
  Result<void> SetReadWait(std::uint32_t milliseconds);
  void CloseHandleNow();

  std::string m_name;
  void* m_handle = nullptr;  // a HANDLE; nullptr while closed (windows.h stays out of this header)
  // The read wait COMMTIMEOUTS holds now, so that a read changes it only
  // when its slice differs from the last one.
  std::uint32_t m_readWaitMs = 0;
  OnStop m_onStop = OnStop::kEndRead;
};

}  // namespace fw
