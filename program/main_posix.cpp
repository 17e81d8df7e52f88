#include <exception>
#include <iostream>

#include "app/dialog_main.h"
#include "cli/cli_context.h"
#include "core/messages.h"

// One program file for the dialog and the command line, because the
// self-update replaces exactly one file. A command runs on the command line
// without creating a QApplication; no command opens the dialog, with the
// global options (--port, --settings, --server-config, --trace) in force.
int main(int argc, char** argv) {
  try {
    fw::GlobalOptions options;
    if (const auto status = fw::RunCommandLine(argc, argv, &options)) return *status;
    return fw::RunDialog(argc, argv,
                         {options.port, options.settings, options.serverConfig, options.trace});
  } catch (const std::exception& e) {
    std::cerr << fw::messages::InternalError(e.what()) << '\n';
    return 1;
  } catch (...) {
    std::cerr << fw::messages::InternalError(std::string(fw::messages::kUnknownException)) << '\n';
    return 1;
  }
}
