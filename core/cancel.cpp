#include "core/cancel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fw {
namespace {

// Open UninterruptibleScopes, and the exit status a second signal left for
// the last of them to carry out (0: none).
std::atomic<int> g_uninterruptibleDepth{0};
std::atomic<int> g_deferredExitStatus{0};
std::atomic<int> g_cleanupDepth{0};

}  // namespace

CancelToken::CancelToken() {
  if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    m_pipe[0] = -1;
    m_pipe[1] = -1;
  }
}

CancelToken::~CancelToken() {
  if (m_pipe[0] >= 0) ::close(m_pipe[0]);
  if (m_pipe[1] >= 0) ::close(m_pipe[1]);
}

void CancelToken::Request(int signalNumber) noexcept {
  const int savedErrno = errno;
  int expected = 0;
  if (signalNumber != 0) m_signal.compare_exchange_strong(expected, signalNumber, std::memory_order_acq_rel);
  m_requested.store(true, std::memory_order_release);
  // One byte is enough to keep the read end readable; a full pipe already is.
  if (m_pipe[1] >= 0) {
    const char wake = 1;
    (void)!::write(m_pipe[1], &wake, 1);
  }
  errno = savedErrno;
}

void CancelToken::Reset() noexcept {
  m_requested.store(false, std::memory_order_release);
  m_signal.store(0, std::memory_order_release);
  if (m_pipe[0] >= 0) {
    char drained[64];
    while (::read(m_pipe[0], drained, sizeof drained) > 0) {
    }
  }
}

CancelToken& OperationCancel() {
  static CancelToken token;
  return token;
}

UninterruptibleScope::UninterruptibleScope() noexcept { g_uninterruptibleDepth.fetch_add(1, std::memory_order_acq_rel); }

UninterruptibleScope::~UninterruptibleScope() {
  if (g_uninterruptibleDepth.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const int status = g_deferredExitStatus.load(std::memory_order_acquire);
  if (status != 0) ::_exit(status);
}

CleanupScope::CleanupScope() noexcept { g_cleanupDepth.fetch_add(1, std::memory_order_acq_rel); }

CleanupScope::~CleanupScope() { g_cleanupDepth.fetch_sub(1, std::memory_order_acq_rel); }

bool StopHonoured() noexcept {
  return OperationCancel().IsRequested() && g_cleanupDepth.load(std::memory_order_acquire) == 0;
}

void HandleStopSignal(int signalNumber) noexcept {
  CancelToken& token = OperationCancel();
  if (!token.IsRequested()) {
    token.Request(signalNumber);
    return;
  }
  // The user insists. Only a step that must not be cut keeps the process,
  // and only until that step is done.
  const int status = ExitStatusForSignal(signalNumber);
  if (g_uninterruptibleDepth.load(std::memory_order_acquire) > 0) {
    int none = 0;
    g_deferredExitStatus.compare_exchange_strong(none, status, std::memory_order_acq_rel);
    // The scope may have closed between the two loads.
    if (g_uninterruptibleDepth.load(std::memory_order_acquire) > 0) return;
  }
  ::_exit(status);
}

}  // namespace fw
