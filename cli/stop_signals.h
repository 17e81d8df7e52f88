#pragma once

namespace fw {

// Makes the stop requests of the platform (Ctrl-C, SIGTERM and SIGHUP on
// POSIX; Ctrl-C, Ctrl-Break and closing the console window on Windows) ask
// the running command to stop at its next safe point (HandleStopSignal).
void InstallStopSignals();

}  // namespace fw
