#include "app/dialog_main.h"
#include "cli/cli_context.h"

// One program file for the dialog and the command line, because the
// self-update replaces exactly one file. A command runs on the command line
// without creating a QApplication; no command opens the dialog, with the
// global options (--port, --settings, --server-config, --trace) in force.
int main(int argc, char** argv) {
  return fw::RunProgramEntry(argc, argv,
                             [&](const fw::DialogStartOptions& options) { return fw::RunDialog(argc, argv, options); });
}
