#include <windows.h>

#include <csignal>

#include "cli/stop_signals.h"
#include "core/cancel.h"

namespace fw {
namespace {

// Windows calls this on a thread of its own, so the handler may block.
// Ctrl-C and Ctrl-Break stand for SIGINT (exit 130, as a shell reports a
// program Ctrl-C ended). Closing the console, logging off and shutting down
// end the process as soon as the handler returns (and after a few seconds
// anyway), so for them the handler asks for the stop and then waits: the
// operation's own stop ends the process in time, or the system does.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      HandleStopSignal(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      HandleStopSignal(SIGTERM);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallStopSignals() {
  (void)OperationCancel();  // made here, never first inside the handler
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

}  // namespace fw
