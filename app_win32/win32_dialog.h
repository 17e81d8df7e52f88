#pragma once

#include <windows.h>

#include "dialog/dialog_session.h"

namespace fw {

// The Windows program's dialog: runs the main dialog modally and returns the
// process's exit status (0 when the user closed it, 1 when it ended for a
// replaced program). `showCommand` is the nCmdShow the program was started
// with. Called by the Windows entry when no command is given.
int RunWin32Dialog(HINSTANCE instance, int showCommand, const DialogStartOptions& options = {});

}  // namespace fw
