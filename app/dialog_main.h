#pragma once

#include "dialog/dialog_session.h"

namespace fw {

// Opens the main dialog with the command line's global options in force and
// runs it until it closes. Returns the exit status.
int RunDialog(int argc, char** argv, const DialogStartOptions& options);

}  // namespace fw
