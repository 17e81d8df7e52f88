#pragma once

namespace fw::sim {

// SIGTERM and SIGINT set a flag that the waits of the link look at; no
// handler does more than that. SIGPIPE is ignored so that a vanished reader
// of stdout cannot kill the device in the middle of an exchange.
void InstallStopHandlers();
bool StopRequested();

}  // namespace fw::sim
