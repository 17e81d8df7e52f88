#include <iostream>

#include "cli/cli_context.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "server/self_update.h"

namespace fw {
namespace {

// `ferrowick self-update`: the hidden button's check. Exit status 0 when
// the program is current, 1 when the check could not run or a new build was
// refused (the reason is on stderr). After a replacement the new program is
// started in place of this process with `--version`, so its build number is
// the last line printed and its exit status (0) is the command's. Starting
// it with `self-update` again would only repeat the check; with `update` or
// `backup` the user's command goes on instead (see operation_commands.cpp).
void RunSelfUpdateCommand(CliContext& context) {
  ProgramState& state = context.State();
  const auto& server = context.Server();
  if (!server) {
    context.Terminal().Note(messages::SelfUpdateDetail(server.error().message));
    context.exitCode = kExitFailure;
    return;
  }

  const SelfUpdateResult result = RunSelfUpdate(state, *server, context.Terminal(), context.SystemTime(), context.Trace());
  if (OperationCancel().IsRequested()) {
    context.Terminal().ShowMessage(
        messages::CancelReport({std::string(result == SelfUpdateResult::kReplaced ? messages::kCancelProgramReplaced
                                                                                   : messages::kCancelProgramKept)}),
        MessageKind::kFailure);
    context.exitCode = kExitFailure;
    return;
  }
  switch (result) {
    case SelfUpdateResult::kUpToDate:
      std::cout << "Build " << state.programBuild << " ist aktuell\n";
      context.exitCode = kExitSuccess;
      return;
    case SelfUpdateResult::kReplaced:
      RestartProgram(state.programPath.string(), {state.programPath.string(), "--version"});
      context.exitCode = kExitFailure;
      return;
    case SelfUpdateResult::kNotConfigured:
      context.Terminal().ShowMessage(messages::kSelfUpdateImpossibleNotConfigured, MessageKind::kFailure);
      context.exitCode = kExitFailure;
      return;
    case SelfUpdateResult::kPackaged:
      context.Terminal().ShowMessage(messages::kSelfUpdateImpossiblePackaged, MessageKind::kFailure);
      context.exitCode = kExitFailure;
      return;
    case SelfUpdateResult::kNoProgramPath:
    case SelfUpdateResult::kNoConnection:
    case SelfUpdateResult::kNoProgramFile:
    case SelfUpdateResult::kNotReplaced:
      context.exitCode = kExitFailure;
      return;
  }
}

}  // namespace

void AddSelfUpdateCommands(CLI::App& app, CliContext& context) {
  app.add_subcommand("self-update",
                     "Compare this program's build with the update account's program file and install that "
                     "file when they differ (signed with the key in ferrowick.conf)")
      ->callback([&context] { RunSelfUpdateCommand(context); });
}

}  // namespace fw
