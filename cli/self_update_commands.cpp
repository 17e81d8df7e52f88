#include "cli/cli_context.h"

namespace fw {

void AddSelfUpdateCommands(CLI::App& app, CliContext& context) {
  (void)app;
  (void)context;
}

}  // namespace fw
