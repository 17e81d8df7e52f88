#pragma once

namespace fw {

// Opens the main dialog and runs it until it closes. Returns the exit status.
int RunDialog(int argc, char** argv);

}  // namespace fw
