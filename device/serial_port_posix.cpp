#include "device/serial_port_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fw {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A write that makes no progress for this long means the line is stuck (no
// reader on a pseudo-terminal, a wedged USB adapter).
constexpr std::chrono::milliseconds kWriteStallLimit{2000};

std::string Reason(int error) { return std::strerror(error); }

// Unix98 pseudo-terminal slaves use majors 136 to 143, the old BSD ones 3.
// They have no modem-control lines, so refusing DTR and RTS there is normal.
bool IsPseudoTerminal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned int deviceMajor = major(info.st_rdev);
  return (deviceMajor >= 136 && deviceMajor <= 143) || deviceMajor == 3;
}

std::string OpenFailureReason(const std::string& name, int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "cannot open " + name + ": permission denied (the user must be in the dialout group: " +
             "sudo usermod -aG dialout $USER, then log in again)";
    case EBUSY:
    case EWOULDBLOCK:
      return "cannot open " + name + ": the port is busy; another program holds it";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "cannot open " + name + ": no such port (" + Reason(error) + ")";
    default:
      return "cannot open " + name + ": " + Reason(error);
  }
}

int MillisecondsLeft(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

PosixSerialPort::~PosixSerialPort() {
  if (m_fd >= 0) (void)Close();
}

Result<void> PosixSerialPort::Open(const std::string& deviceName) {
  if (m_fd >= 0) (void)Close();
  m_calls = 0;
  m_name = deviceName;

  // Non-blocking, so that neither the open (waiting for carrier) nor a write
  // to a stuck line can hang; poll() gives every wait its deadline.
  ++m_calls;
  const int fd = ::open(deviceName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorCode::kPortOpenFailed, OpenFailureReason(deviceName, errno));
  m_fd = fd;

  // Exclusive use: TIOCEXCL keeps out later opens by other users, flock()
  // also keeps out root and other programs that honour the lock, so no second
  // program can put its bytes between ours.
  ++m_calls;
  if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    CloseDescriptor();
    return Fail(ErrorCode::kPortOpenFailed, OpenFailureReason(deviceName, error == EWOULDBLOCK ? EBUSY : error));
  }
  ++m_calls;
  if (::ioctl(m_fd, TIOCEXCL) != 0) {
    const int error = errno;
    CloseDescriptor();
    if (error == ENOTTY) return Fail(ErrorCode::kPortConfigFailed, deviceName + " is not a serial port");
    return Fail(ErrorCode::kPortOpenFailed, OpenFailureReason(deviceName, error));
  }

  if (auto configured = ApplyLineSettings(); !configured) {
    CloseDescriptor();
    return configured;
  }
  if (auto timed = ApplyReadTimeouts(); !timed) {
    CloseDescriptor();
    return timed;
  }
  return {};
}

Result<void> PosixSerialPort::ApplyLineSettings() {
  termios settings{};
  ++m_calls;
  if (::tcgetattr(m_fd, &settings) != 0) {
    const int error = errno;
    return Fail(ErrorCode::kPortConfigFailed,
                m_name + (error == ENOTTY ? " is not a serial port" : ": cannot read the line settings: " + Reason(error)));
  }
  // Raw 8-bit: no echo, no line editing, no character translation, zero
  // bytes and 0xFF kept as data.
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B57600);
  ::cfsetospeed(&settings, B57600);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  ++m_calls;
  if (::tcsetattr(m_fd, TCSANOW, &settings) != 0) {
    return Fail(ErrorCode::kPortConfigFailed, m_name + ": cannot set 57600 8N1: " + Reason(errno));
  }
  // tcsetattr() succeeds when any one change took; check the ones we need.
  termios applied{};
  ++m_calls;
  if (::tcgetattr(m_fd, &applied) != 0 || (applied.c_cflag & CSIZE) != CS8 ||
      (applied.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0 || (applied.c_iflag & (IXON | IXOFF)) != 0) {
    return Fail(ErrorCode::kPortConfigFailed, m_name + ": the driver did not take 8N1 without flow control");
  }

  // DTR and RTS inactive, as the device expects.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ++m_calls;
  if (::ioctl(m_fd, TIOCMBIC, &lines) != 0) {
    const int error = errno;
    const bool unsupported = error == ENOTTY || error == EINVAL;
    if (!(unsupported && IsPseudoTerminal(m_fd))) {
      return Fail(ErrorCode::kPortConfigFailed, m_name + ": cannot drop DTR and RTS: " + Reason(error));
    }
  }
  return {};
}

Result<void> PosixSerialPort::ApplyReadTimeouts() {
  // The driver returns at once; every wait is a poll() with its own deadline.
  termios settings{};
  ++m_calls;
  if (::tcgetattr(m_fd, &settings) != 0) {
    return Fail(ErrorCode::kPortTimeoutsFailed, m_name + ": cannot read the line settings: " + Reason(errno));
  }
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ++m_calls;
  if (::tcsetattr(m_fd, TCSANOW, &settings) != 0) {
    return Fail(ErrorCode::kPortTimeoutsFailed, m_name + ": cannot set VMIN and VTIME: " + Reason(errno));
  }
  return {};
}

void PosixSerialPort::CloseDescriptor() {
  // A pseudo-terminal's other end may keep the terminal alive, and with it
  // the exclusive flag; clear it so the next open by a normal user works.
  ++m_calls;
  (void)::ioctl(m_fd, TIOCNXCL);
  ++m_calls;
  (void)::close(m_fd);
  m_fd = -1;
}

Result<void> PosixSerialPort::Close() {
  if (m_fd < 0) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  CloseDescriptor();
  return {};
}

Result<void> PosixSerialPort::Purge() {
  if (m_fd < 0) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  ++m_calls;
  if (::tcflush(m_fd, TCIOFLUSH) != 0) {
    return Fail(ErrorCode::kPortIoFailed, m_name + ": cannot purge: " + Reason(errno));
  }
  return {};
}

Result<void> PosixSerialPort::Write(std::span<const std::uint8_t> bytes) {
  if (m_fd < 0) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  auto deadline = SteadyClock::now() + kWriteStallLimit;
  while (!bytes.empty()) {
    ++m_calls;
    const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      deadline = SteadyClock::now() + kWriteStallLimit;
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) {
      return Fail(ErrorCode::kPortIoFailed, m_name + ": write failed: " + Reason(errno));
    }
    // The driver's buffer is full: wait until it takes more.
    pollfd waiter{m_fd, POLLOUT, 0};
    ++m_calls;
    const int ready = ::poll(&waiter, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(ErrorCode::kPortIoFailed, m_name + ": poll failed: " + Reason(errno));
    if (ready == 0) {
      return Fail(ErrorCode::kPortIoFailed, m_name + ": write stalled: no byte taken for " +
                                                std::to_string(kWriteStallLimit.count()) + " ms");
    }
    if ((waiter.revents & (POLLHUP | POLLERR)) != 0) {
      return Fail(ErrorCode::kPortIoFailed, m_name + ": the line was hung up (device unplugged?)");
    }
  }
  return {};
}

Result<std::size_t> PosixSerialPort::ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
  if (m_fd < 0) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  if (buffer.empty()) return std::size_t{0};
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    pollfd waiter{m_fd, POLLIN, 0};
    ++m_calls;
    const int ready = ::poll(&waiter, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(ErrorCode::kPortIoFailed, m_name + ": poll failed: " + Reason(errno));
    if (ready == 0) return std::size_t{0};
    // Bytes that arrived before a hang-up are still delivered.
    if ((waiter.revents & POLLIN) == 0 && (waiter.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return Fail(ErrorCode::kPortIoFailed, m_name + ": the line was hung up (device unplugged?)");
    }
    ++m_calls;
    const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      // With VMIN 0 a read that finds nothing after poll() said "readable"
      // means end of file: the other side is gone.
      return Fail(ErrorCode::kPortIoFailed, m_name + ": the line was hung up (device unplugged?)");
    }
    if (errno == EINTR || errno == EAGAIN) {
      if (SteadyClock::now() >= deadline) return std::size_t{0};
      continue;
    }
    return Fail(ErrorCode::kPortIoFailed, m_name + ": read failed: " + Reason(errno));
  }
}

}  // namespace fw
