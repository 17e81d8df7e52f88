#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/cli_context.h"
#include "core/text.h"
#include "cli/json_feedback.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "history/service_history.h"
#include "server/self_update.h"

namespace fw {
namespace {

// `ferrowick self-update`: the hidden button's check. Exit status 0 when
// the program is current, 1 when the check could not run or a new build was
// refused (the reason is on stderr). After a replacement the new program is
// started in place of this process with `--version`, so its build number is
// the last line printed and its exit status (0) is the command's; with
// --json the result event names the installed file instead, so that nothing
// but events reaches stdout. Starting
// it with `self-update` again would only repeat the check; with `update` or
// `backup` the user's command goes on instead (see operation_commands.cpp).
// Returns whether the new program is to be started.
bool RunSelfUpdateOutcome(CliContext& context, SelfUpdateResult result, bool asJson);

// The service history's record of the check, made before a new program
// takes over.
void RecordSelfUpdate(CliContext& context, SelfUpdateReport report, OperationOutcome outcome) {
  OperationReport facts;
  facts.selfUpdate = report;
  RecordCommandRun(context, kHistorySelfUpdate, facts, outcome);
}

void RunSelfUpdateCommand(CliContext& context) {
  ProgramState& state = context.State();
  const LoadedServer& loaded = context.Server();
  const std::optional<ServerSettings>& server = loaded.settings;
  if (!server) {
    context.Terminal().Note(messages::SelfUpdateDetail(loaded.error));
    context.exitCode = kExitFailure;
    RecordSelfUpdate(context, SelfUpdateReport::kSkipped, OperationOutcome::kFailed);
    EmitJsonResult(context, {{"selfUpdate", std::string(SelfUpdateWord(SelfUpdateReport::kSkipped))}});
    return;
  }

  context.Terminal().SetProgressStage(kStageSelfUpdate);
  TransferBuffers buffers;
  const SelfUpdateResult result =
      RunSelfUpdate(state, buffers.Transfer(), *server, context.Terminal(), context.SystemTime(), context.Trace());
  const bool asJson = context.Terminal().Json() != nullptr;
  nlohmann::json facts = {{"selfUpdate", std::string(SelfUpdateWord(ReportOf(result)))}, {"build", state.programBuild}};
  if (result == SelfUpdateResult::kReplaced) {
    const char* installed = std::getenv(kInstalledFileVariable);
    facts["installed"] = installed != nullptr ? nlohmann::json(installed) : nlohmann::json();
  }
  if (OperationCancel().IsRequested()) {
    context.Terminal().ShowMessage(
        messages::CancelReport({std::string(result == SelfUpdateResult::kReplaced ? messages::kCancelProgramReplaced
                                                                                   : messages::kCancelProgramKept)}),
        MessageKind::kFailure);
    context.exitCode = kExitFailure;
    RecordSelfUpdate(context, ReportOf(result),
                     result == SelfUpdateResult::kReplaced ? OperationOutcome::kProgramReplaced
                                                           : OperationOutcome::kCancelled);
    EmitJsonResult(context, facts);
    return;
  }
  const bool restart = RunSelfUpdateOutcome(context, result, asJson);
  RecordSelfUpdate(context, ReportOf(result),
                   result == SelfUpdateResult::kReplaced ? OperationOutcome::kProgramReplaced
                   : context.exitCode == kExitSuccess    ? OperationOutcome::kCompleted
                                                         : OperationOutcome::kFailed);
  if (restart) {
    // The new program only shows its version and takes no --record:
    // this run's outcome is the recording's last line.
    context.RecordOutcome(kExitSuccess);
    RestartProgram(PathText(state.programPath), {PathText(state.programPath), "--version"});
    context.exitCode = kExitFailure;
  }
  EmitJsonResult(context, facts);
}

bool RunSelfUpdateOutcome(CliContext& context, SelfUpdateResult result, bool asJson) {
  ProgramState& state = context.State();
  switch (result) {
    case SelfUpdateResult::kUpToDate:
      if (!asJson) std::cout << messages::ProgramUpToDate(state.programBuild) << '\n';
      context.exitCode = kExitSuccess;
      return false;
    case SelfUpdateResult::kReplaced:
      context.exitCode = kExitSuccess;
      return !asJson;
    case SelfUpdateResult::kNotConfigured:
      context.Terminal().ShowMessage(messages::kSelfUpdateImpossibleNotConfigured, MessageKind::kFailure);
      context.exitCode = kExitFailure;
      return false;
    case SelfUpdateResult::kPackaged:
      context.Terminal().ShowMessage(messages::kSelfUpdateImpossiblePackaged, MessageKind::kFailure);
      context.exitCode = kExitFailure;
      return false;
    case SelfUpdateResult::kNoProgramPath:
    case SelfUpdateResult::kNoConnection:
    case SelfUpdateResult::kNoProgramFile:
    case SelfUpdateResult::kNotReplaced:
      context.exitCode = kExitFailure;
      return false;
  }
  return false;
}

}  // namespace

void AddSelfUpdateCommands(CLI::App& app, CliContext& context) {
  auto asJson = std::make_shared<bool>(false);
  auto* selfUpdate = app.add_subcommand("self-update",
                                        "Compare this program's build with the update account's program file and "
                                        "install that file when they differ (signed with a trusted key, its build "
                                        "not below the stored floor; see docs/releasing.md)");
  selfUpdate->add_flag("--json", *asJson,
                       "Write JSON events to standard output, one per line (see docs/json-events.md); a new "
                       "program is not started");
  selfUpdate->callback([&context, asJson] {
    if (*asJson) context.Terminal().EnableJson("self-update");
    RunSelfUpdateCommand(context);
  });
}

}  // namespace fw
