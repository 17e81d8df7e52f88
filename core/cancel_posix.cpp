#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/cancel.h"

namespace fw {

CancelToken::CancelToken() {
  m_hasWake = ::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) == 0;
  // poll() passes over a negative descriptor, so a wait that watches the
  // wake without asking HasWake() first still works.
  if (!m_hasWake) m_wake[0] = m_wake[1] = -1;
}

CancelToken::~CancelToken() {
  if (!m_hasWake) return;
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

void CancelToken::Request(int signalNumber) noexcept {
  const int savedErrno = errno;
  int expected = 0;
  if (signalNumber != 0) m_signal.compare_exchange_strong(expected, signalNumber, std::memory_order_acq_rel);
  m_requested.store(true, std::memory_order_release);
  // One byte is enough to keep the read end readable; a full pipe already is.
  if (m_hasWake) {
    const char wake = 1;
    (void)!::write(m_wake[1], &wake, 1);
  }
  errno = savedErrno;
}

void CancelToken::Reset() noexcept {
  m_requested.store(false, std::memory_order_release);
  m_signal.store(0, std::memory_order_release);
  if (m_hasWake) {
    char drained[64];
    while (::read(m_wake[0], drained, sizeof drained) > 0) {
    }
  }
}

}  // namespace fw
