#include <iostream>

#include "core/messages.h"
#include "win32/entry_hooks.h"

namespace fw {

// A build without the dialog (app_win32/ absent) still runs every command.
int RunDialogWithoutCommand(const GlobalOptions&) {
  std::cerr << messages::kWindowsNoDialog << '\n';
  return kExitUsage;
}

}  // namespace fw
