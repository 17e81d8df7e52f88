#include <signal.h>

#include "cli/stop_signals.h"
#include "core/cancel.h"

namespace fw {
namespace {

void OnStopSignal(int signalNumber) { HandleStopSignal(signalNumber); }

}  // namespace

// Without SA_RESTART a blocked system call returns EINTR, and the token's
// pipe wakes every poll() an operation waits in.
void InstallStopSignals() {
  (void)OperationCancel();  // made here, never first inside the handler
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace fw
