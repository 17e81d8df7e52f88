#include "core/cancel.h"

#include <cstdlib>

namespace fw {
namespace {

// Open UninterruptibleScopes, and the exit status a second signal left for
// the last of them to carry out (0: none).
std::atomic<int> g_uninterruptibleDepth{0};
std::atomic<int> g_deferredExitStatus{0};
std::atomic<int> g_cleanupDepth{0};

}  // namespace

CancelToken& OperationCancel() {
  static CancelToken token;
  return token;
}

UninterruptibleScope::UninterruptibleScope() noexcept { g_uninterruptibleDepth.fetch_add(1, std::memory_order_acq_rel); }

UninterruptibleScope::~UninterruptibleScope() {
  if (g_uninterruptibleDepth.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const int status = g_deferredExitStatus.load(std::memory_order_acquire);
  if (status != 0) std::_Exit(status);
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
  std::_Exit(status);
}

}  // namespace fw
