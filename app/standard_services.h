#pragma once

#include "dialog/dialog_session.h"

namespace fw {

// The dialog's parts as the Linux program uses them: the shared standard
// parts, the server settings form's place, and a detached start of the
// replaced program.
DialogServices StandardQtDialogServices(const DialogStartOptions& options = {});

}  // namespace fw
