#include "cli/cli_context.h"

namespace fw {

void AddServerCommands(CLI::App& app, CliContext& context) {
  (void)app;
  (void)context;
}

}  // namespace fw
