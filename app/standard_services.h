#pragma once

#include "app/dialog_services.h"

namespace fw {

// The dialog's parts as the program uses them: the machine's serial ports,
// the POSIX port, fk.ini and ferrowick.conf as the options name them (else
// from the usual places), the real operations and a detached start of the
// replaced program.
DialogServices StandardDialogServices(const DialogStartOptions& options = {});

// Where the server settings form saves: the file named with --server-config,
// else the user's own ferrowick.conf, with what would hide that one.
ServerSettingsPlace StandardServerSettingsPlace(const std::filesystem::path& serverConfig);

// Runs the operation the request names.
OperationOutcome RunStandardOperation(const OperationRequest& request, OperationContext& context);

}  // namespace fw
