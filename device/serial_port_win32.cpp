#include "device/serial_port_win32.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/wide_text.h"
#include "device/com_port_name.h"

namespace fw {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A write may take this long before the line counts as stuck (a wedged USB
// adapter, a peer that takes nothing): the same limit as on POSIX.
constexpr DWORD kWriteStallLimitMs = 2000;
// A block takes 1 ms per byte at most on top of that; at 57600 baud a byte
// needs 0.17 ms, so only a stuck line reaches the limit.
constexpr DWORD kWriteMsPerByte = 1;
// A read waits in slices of at most this much and looks at the stop request
// between them. COMMTIMEOUTS cannot wait on an event, and overlapped I/O
// would make every read two calls and a wait; a tenth of a second is prompt
// enough for a person pressing Esc or Ctrl-C.
constexpr DWORD kReadSliceMs = 100;

HANDLE Native(void* handle) { return static_cast<HANDLE>(handle); }

// Errors after which the port is gone rather than merely unhappy: a USB
// adapter pulled out answers reads and writes with these.
bool MeansPortGone(DWORD error) {
  return error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE || error == ERROR_DEVICE_NOT_CONNECTED ||
         error == ERROR_ACCESS_DENIED || error == ERROR_OPERATION_ABORTED;
}

DWORD MillisecondsLeft(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
}

}  // namespace

Win32SerialPort::~Win32SerialPort() {
  if (m_handle != nullptr) CloseHandleNow();
}

bool Win32SerialPort::IsOpen() const { return m_handle != nullptr; }

Result<void> Win32SerialPort::Open(const std::string& deviceName) {
  if (m_handle != nullptr) CloseHandleNow();
  m_name = deviceName;
  const std::wstring path = WideFromUtf8(Win32DevicePath(deviceName));
  // No sharing: the port is ours alone while open, so no second program can
  // put its bytes between ours. Synchronous I/O: every call waits under
  // the COMMTIMEOUTS set below.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(ErrorCode::kPortOpenFailed, messages::PortOpenFailedWin32(deviceName, ::GetLastError()));
  }
  m_handle = handle;
  // A file or a pipe opens like a port but is none: a wrong name, not a port
  // that refused its settings.
  if (::GetFileType(handle) != FILE_TYPE_CHAR) {
    CloseHandleNow();
    return Fail(ErrorCode::kPortOpenFailed, messages::PortNotSerial(deviceName));
  }
  if (auto configured = ApplyLineSettings(); !configured) {
    CloseHandleNow();
    return configured;
  }
  if (auto timed = ApplyTimeouts(); !timed) {
    CloseHandleNow();
    return timed;
  }
  // Whatever the driver held from before this program opened the port is
  // not an answer to anything this program asked.
  (void)::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return {};
}

Result<void> Win32SerialPort::ApplyLineSettings() {
  DCB settings{};
  settings.DCBlength = sizeof(settings);
  if (!::GetCommState(Native(m_handle), &settings)) {
    // A character device that is no serial port (NUL, a printer) has no
    // communications state.
    return Fail(ErrorCode::kPortConfigFailed, messages::PortNotSerial(m_name));
  }
  settings.BaudRate = CBR_57600;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fBinary = TRUE;
  // The old program set the parity check; with NOPARITY there is no parity
  // bit to check, so the flag changes nothing on the line.
  settings.fParity = TRUE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDtrControl = DTR_CONTROL_DISABLE;
  settings.fDsrSensitivity = FALSE;
  settings.fTXContinueOnXoff = FALSE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;  // zero bytes are data
  settings.fRtsControl = RTS_CONTROL_DISABLE;
  settings.fAbortOnError = FALSE;
  if (!::SetCommState(Native(m_handle), &settings)) {
    return Fail(ErrorCode::kPortConfigFailed, messages::PortStepFailedWin32(m_name, messages::kPortStepSetLine, ::GetLastError()));
  }
  // Some drivers take the call and keep what they cannot do; check what the
  // line now has.
  DCB applied{};
  applied.DCBlength = sizeof(applied);
  if (!::GetCommState(Native(m_handle), &applied) || applied.ByteSize != 8 || applied.Parity != NOPARITY ||
      applied.StopBits != ONESTOPBIT || applied.fOutxCtsFlow || applied.fOutxDsrFlow || applied.fOutX || applied.fInX ||
      applied.fRtsControl == RTS_CONTROL_HANDSHAKE || applied.fDtrControl == DTR_CONTROL_HANDSHAKE) {
    return Fail(ErrorCode::kPortConfigFailed, messages::PortLineSettingsRefused(m_name));
  }
  return {};
}

Result<void> Win32SerialPort::ApplyTimeouts() {
  // Reads: ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD
  // with a constant between 1 and MAXDWORD-1 is the documented mode "return
  // at once with what is buffered; if nothing is, wait up to the constant
  // for the first byte and return with it". ReadSome sets the constant per
  // slice. Writes: the whole block within the stall limit plus a little per
  // byte.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kReadSliceMs;
  timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
  timeouts.WriteTotalTimeoutConstant = kWriteStallLimitMs;
  if (!::SetCommTimeouts(Native(m_handle), &timeouts)) {
    return Fail(ErrorCode::kPortTimeoutsFailed,
                messages::PortStepFailedWin32(m_name, messages::kPortStepCommTimeouts, ::GetLastError()));
  }
  m_readWaitMs = kReadSliceMs;
  return {};
}

Result<void> Win32SerialPort::SetReadWait(std::uint32_t milliseconds) {
  if (milliseconds == m_readWaitMs) return {};
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
  timeouts.WriteTotalTimeoutConstant = kWriteStallLimitMs;
  timeouts.ReadIntervalTimeout = MAXDWORD;
  // A wait of 0 is the plain "return what is buffered" mode: both read
  // totals 0. The multiplier MAXDWORD mode needs a constant of at least 1.
  timeouts.ReadTotalTimeoutMultiplier = milliseconds == 0 ? 0 : MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = milliseconds;
  if (!::SetCommTimeouts(Native(m_handle), &timeouts)) {
    const DWORD error = ::GetLastError();
    return Fail(ErrorCode::kPortIoFailed, MeansPortGone(error) ? messages::PortHungUp(m_name)
                                                               : messages::PortStepFailedWin32(m_name, messages::kPortStepCommTimeouts, error));
  }
  m_readWaitMs = milliseconds;
  return {};
}

void Win32SerialPort::CloseHandleNow() {
  (void)::CloseHandle(Native(m_handle));
  m_handle = nullptr;
}

Result<void> Win32SerialPort::Close() {
  if (m_handle == nullptr) return Fail(ErrorCode::kPortIoFailed, std::string(messages::kPortNotOpen));
  CloseHandleNow();
  return {};
}

Result<void> Win32SerialPort::Purge() {
  if (m_handle == nullptr) return Fail(ErrorCode::kPortIoFailed, std::string(messages::kPortNotOpen));
  if (!::PurgeComm(Native(m_handle), PURGE_RXCLEAR | PURGE_TXCLEAR)) {
    const DWORD error = ::GetLastError();
    return Fail(ErrorCode::kPortIoFailed, MeansPortGone(error) ? messages::PortHungUp(m_name)
                                                               : messages::PortStepFailedWin32(m_name, messages::kPortStepPurge, error));
  }
  return {};
}

Result<void> Win32SerialPort::Write(std::span<const std::uint8_t> bytes) {
  if (m_handle == nullptr) return Fail(ErrorCode::kPortIoFailed, std::string(messages::kPortNotOpen));
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64 * 1024));
    DWORD written = 0;
    if (!::WriteFile(Native(m_handle), bytes.data(), chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      return Fail(ErrorCode::kPortIoFailed, MeansPortGone(error) ? messages::PortHungUp(m_name)
                                                                 : messages::PortStepFailedWin32(m_name, messages::kPortStepWrite, error));
    }
    // A write that ends short ran into its COMMTIMEOUTS limit.
    if (written == 0) return Fail(ErrorCode::kPortIoFailed, messages::PortWriteStalled(m_name, kWriteStallLimitMs));
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<std::size_t> Win32SerialPort::ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
  if (m_handle == nullptr) return Fail(ErrorCode::kPortIoFailed, std::string(messages::kPortNotOpen));
  if (buffer.empty()) return std::size_t{0};
  const auto deadline = SteadyClock::now() + timeout;
  const CancelToken& cancel = OperationCancel();
  const bool watchStop = m_onStop == OnStop::kEndRead;
  const DWORD request = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 64 * 1024));
  for (;;) {
    if (watchStop && cancel.IsRequested()) return Fail(ErrorCode::kCancelled, std::string(messages::kStopRequested));
    const DWORD left = MillisecondsLeft(deadline);
    if (auto set = SetReadWait(std::min(left, kReadSliceMs)); !set) return Fail(set.error());
    DWORD got = 0;
    if (!::ReadFile(Native(m_handle), buffer.data(), request, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      return Fail(ErrorCode::kPortIoFailed, MeansPortGone(error) ? messages::PortHungUp(m_name)
                                                                 : messages::PortStepFailedWin32(m_name, messages::kPortStepRead, error));
    }
    if (got > 0) return static_cast<std::size_t>(got);
    if (left == 0 || SteadyClock::now() >= deadline) return std::size_t{0};
  }
}

}  // namespace fw
