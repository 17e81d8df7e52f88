#pragma once

#include "app/dialog_services.h"

namespace fw {

// The dialog's parts as the program uses them: the machine's serial ports,
// the POSIX port, ferrowick.conf from the usual places, the real operations
// and a detached start of the replaced program.
DialogServices StandardDialogServices();

// Runs the operation the request names.
OperationOutcome RunStandardOperation(const OperationRequest& request, OperationContext& context);

}  // namespace fw
