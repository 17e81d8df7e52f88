#include "sim/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "device/protocol_codes.h"
#include "sim/stop_signal.h"

namespace fw::sim {
namespace {

using std::chrono::milliseconds;

// Waits are cut into short slices with a read() between them. Bytes the
// host writes reach the master through the kernel's flip buffer, and on a
// busy machine they were seen to sit there for 100 ms and more without
// poll() reporting them, until the next read() flushed them through. The
// slices also let a stop request be noticed when the signal arrived just
// before poll() started.
constexpr milliseconds kWaitSlice{5};
constexpr std::size_t kReadChunk = 65536;

int PollFor(int fd, short events, PtyLink::Clock::time_point deadline) {
  const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - PtyLink::Clock::now());
  const auto wait = std::clamp(remaining, milliseconds(0), kWaitSlice);
  pollfd entry{fd, events, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  return ready > 0 ? entry.revents : 0;
}

Result<void> MakeRaw(int fd, const char* which) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    return Fail(ErrorCode::kPortConfigFailed, std::string("tcgetattr on ") + which + ": " + std::strerror(errno));
  }
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B57600);
  ::cfsetospeed(&settings, B57600);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    return Fail(ErrorCode::kPortConfigFailed, std::string("tcsetattr on ") + which + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<PtyLink>> PtyLink::Create(int paceBaud) {
  std::unique_ptr<PtyLink> link(new PtyLink());
  link->m_masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link->m_masterFd < 0) return Fail(ErrorCode::kPortOpenFailed, std::string("posix_openpt: ") + std::strerror(errno));
  if (::grantpt(link->m_masterFd) != 0 || ::unlockpt(link->m_masterFd) != 0) {
    return Fail(ErrorCode::kPortOpenFailed, std::string("grantpt/unlockpt: ") + std::strerror(errno));
  }
  const char* name = ::ptsname(link->m_masterFd);
  if (name == nullptr) return Fail(ErrorCode::kPortOpenFailed, std::string("ptsname: ") + std::strerror(errno));
  link->m_slavePath = name;
  link->m_slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link->m_slaveFd < 0) {
    return Fail(ErrorCode::kPortOpenFailed, "open " + link->m_slavePath + ": " + std::strerror(errno));
  }
  if (auto raw = MakeRaw(link->m_masterFd, "master"); !raw) return Fail(raw.error());
  if (auto raw = MakeRaw(link->m_slaveFd, "slave"); !raw) return Fail(raw.error());
  const int flags = ::fcntl(link->m_masterFd, F_GETFL);
  if (flags < 0 || ::fcntl(link->m_masterFd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Fail(ErrorCode::kPortConfigFailed, std::string("O_NONBLOCK on master: ") + std::strerror(errno));
  }
  if (paceBaud > 0) {
    link->m_byteTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(protocol::kBitsPerByte) / paceBaud));
    // About one millisecond of line time per write keeps the system calls few
    // while the host still sees a steady stream.
    link->m_pacedChunk = std::max<std::size_t>(1, static_cast<std::size_t>(paceBaud / protocol::kBitsPerByte / 1000));
  }
  return link;
}

PtyLink::~PtyLink() { HangUp(); }

void PtyLink::HangUp() {
  if (m_masterFd >= 0) ::close(m_masterFd);
  if (m_slaveFd >= 0) ::close(m_slaveFd);
  m_masterFd = -1;
  m_slaveFd = -1;
}

bool PtyLink::TakeArrived() {
  if (m_inputHead == m_input.size()) {
    m_input.clear();
    m_inputRelease.clear();
    m_inputHead = 0;
  }
  std::uint8_t chunk[kReadChunk];
  const ssize_t count = ::read(m_masterFd, chunk, sizeof chunk);
  if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (count == 0) return false;
  m_input.insert(m_input.end(), chunk, chunk + count);
  if (m_byteTime.count() > 0) {
    // The wire carries one byte per byte time, one after the other: a byte
    // starts when the host has written it and the previous byte is complete,
    // and it is complete one byte time later.
    const auto arrival = Clock::now();
    for (ssize_t i = 0; i < count; ++i) {
      m_lastInputRelease = std::max(m_lastInputRelease, arrival) + m_byteTime;
      m_inputRelease.push_back(m_lastInputRelease);
    }
  }
  return true;
}

LinkStatus PtyLink::ReadByte(std::uint8_t& byte, milliseconds timeout) {
  if (m_masterFd < 0) return LinkStatus::kClosed;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (m_inputHead < m_input.size()) {
      if (m_byteTime.count() > 0) {
        const auto release = m_inputRelease[m_inputHead];
        if (release > deadline) {
          std::this_thread::sleep_until(deadline);
          return LinkStatus::kTimeout;
        }
        std::this_thread::sleep_until(release);
      }
      byte = m_input[m_inputHead++];
      return LinkStatus::kOk;
    }
    // TakeArrived() starts the buffer afresh once it has been read out, so
    // what counts is whether anything is left to hand out, not its size.
    if (!TakeArrived()) return LinkStatus::kClosed;
    if (m_inputHead < m_input.size()) continue;
    if (StopRequested()) return LinkStatus::kStopped;
    if (Clock::now() >= deadline) return LinkStatus::kTimeout;
    const int events = PollFor(m_masterFd, POLLIN, deadline);
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (events & POLLIN) == 0) {
      // No slave open at all cannot happen while m_slaveFd is held, so this
      // is a broken master; avoid spinning on it.
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
}

LinkStatus PtyLink::Write(std::span<const std::uint8_t> bytes, milliseconds timeout) {
  if (m_masterFd < 0) return LinkStatus::kClosed;
  std::size_t done = 0;
  auto deadline = Clock::now() + timeout;
  // The line is busy from now or from the end of the previous answer; the
  // chunks then follow that schedule, so a late wake-up does not slow the
  // rate down.
  m_outputLineFree = std::max(Clock::now(), m_outputLineFree);
  while (done < bytes.size()) {
    std::size_t size = bytes.size() - done;
    if (m_byteTime.count() > 0) {
      // A paced answer can take minutes; a stop request ends it between chunks.
      if (StopRequested()) return LinkStatus::kStopped;
      size = std::min(size, m_pacedChunk);
      // The chunk reaches the host when its last bit has crossed the wire.
      const auto due = m_outputLineFree + m_byteTime * static_cast<long>(size);
      std::this_thread::sleep_until(due);
      m_outputLineFree = due;
    }
    const ssize_t written = ::write(m_masterFd, bytes.data() + done, size);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      deadline = Clock::now() + timeout;
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return LinkStatus::kClosed;
    if (StopRequested()) return LinkStatus::kStopped;
    if (Clock::now() >= deadline) return LinkStatus::kTimeout;
    PollFor(m_masterFd, POLLOUT, deadline);
  }
  return LinkStatus::kOk;
}

void PtyLink::WaitUntilHostHasRead(milliseconds timeout) {
  if (m_slaveFd < 0) return;
  const auto deadline = Clock::now() + timeout;
  // Bytes written to the master reach the slave's queue a moment later, so
  // an empty queue counts only when it stays empty.
  int emptyRounds = 0;
  while (Clock::now() < deadline && emptyRounds < 3) {
    std::this_thread::sleep_for(milliseconds(10));
    int queued = 0;
    if (::ioctl(m_slaveFd, FIONREAD, &queued) != 0) return;
    emptyRounds = queued == 0 ? emptyRounds + 1 : 0;
  }
}

}  // namespace fw::sim
