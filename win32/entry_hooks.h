#pragma once

#include "cli/cli_context.h"

namespace fw {

// What the Windows program does when no command is given: the Win32 dialog
// (app_win32/) when the build has it, otherwise a note that points to the
// command line. Returns the process's exit status.
int RunDialogWithoutCommand(const GlobalOptions& options);

}  // namespace fw
