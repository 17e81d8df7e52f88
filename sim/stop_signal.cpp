/*
 * Turns SIGTERM and SIGINT into one process-wide flag that waiting code polls. Nothing here clears
 * it, so a stop request holds until the process ends.
 */
#include "sim/stop_signal.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace fw::sim {
namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnStopSignal(int) { g_stopRequested.store(true); }

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() returns early with EINTR.
  action.sa_flags = 0;
  // The previous handlers are not saved, so they cannot be restored.
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return g_stopRequested.load(); }

}  // namespace fw::sim
