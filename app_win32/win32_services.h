#pragma once

#include "dialog/dialog_session.h"

namespace fw {

// The dialog's parts as the Windows program uses them: the shared standard
// parts and a detached start of the replaced program.
DialogServices StandardWin32DialogServices(const DialogStartOptions& options);

}  // namespace fw
