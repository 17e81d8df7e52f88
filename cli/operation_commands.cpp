#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "cli/json_feedback.h"
#include "cli/terminal.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"
#include "operations/run_record.h"
#include "history/service_history.h"
#include "operations/update_dry_run.h"
#include "device/image_header.h"

namespace fw {
namespace {

// What was done, in German on stdout, after the operation's own messages;
// a failed or stopped run tells what it got done before it ended.
void PrintSummary(CliContext& context, const OperationReport& report) {
  TerminalFeedback& terminal = context.Terminal();
  if (terminal.GetVerbosity() == Verbosity::kFailuresOnly) return;
  const auto lines = SummaryLines(report);
  std::string text;
  if (lines.empty()) {
    text = std::string(messages::kSummaryNothingDone) + "\n";
  } else {
    text = std::string(messages::kSummaryHeading) + "\n";
    const bool colour = ColourWanted(Stream::kOutput);
    // Folder and file names come from the device and the server.
    for (const auto& line : lines) {
      const std::string shown = ShownSafely(line.text);
      text += line.failed && colour ? "  \033[31m" + shown + "\033[0m\n" : "  " + shown + "\n";
    }
  }
  const auto duration =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - context.startedAt);
  text += messages::RunDuration(duration);
  terminal.PrintLine(text);
}

// Maps an operation's outcome to the exit status and ends the command with
// the summary or, with --json, the result event. After a replacement the new
// program takes over this command with the same arguments; its events follow
// this program's, beginning with its own start event. This run is recorded
// in the service history before that, as replaced; the new program records
// the command's own run.
void Finish(CliContext& context, std::string_view historyOperation, const OperationContext& operation,
            OperationOutcome outcome) {
  context.exitCode = ExitStatusOf(outcome);
  // The new program is in place; a stop asked for meanwhile ends here
  // instead of starting it.
  const bool restart = outcome == OperationOutcome::kProgramReplaced && !OperationCancel().IsRequested();
  if (outcome == OperationOutcome::kProgramReplaced && !restart) {
    context.Terminal().ShowMessage(messages::CancelReport({std::string(messages::kCancelProgramReplaced)}),
                                   MessageKind::kFailure);
  }
  RecordCommandRun(context, historyOperation, operation.report, outcome);
  if (restart) RestartProgram(PathText(context.State().programPath), context.Arguments());
  if (context.Terminal().Json() != nullptr) {
    nlohmann::json facts = ReportFacts(operation.report);
    facts["outcome"] = std::string(OutcomeWord(outcome));
    EmitJsonResult(context, facts);
  } else if (outcome != OperationOutcome::kProgramReplaced) {
    PrintSummary(context, operation.report);
  }
}

// Shows what `update --dry-run` found: the images in write order on stdout,
// or with --json in the result event.
void RunUpdateDryRun(CliContext& context) {
  OperationContext operation = context.MakeOperationContext();
  UpdatePlan plan;
  const OperationOutcome outcome = OnUpdateDryRun(operation, context.PortName(), plan);
  context.exitCode = ExitStatusOf(outcome);
  const auto headerTime = [](const PlannedImage& image) {
    return image.headerTime ? std::optional(ShowLocalTime(*image.headerTime)) : std::nullopt;
  };
  if (context.Terminal().Json() != nullptr) {
    nlohmann::json images = nlohmann::json::array();
    for (const PlannedImage& image : plan.images) {
      const auto time = headerTime(image);
      images.push_back({{"name", ShownSafely(image.name)},
                        {"bytes", image.sizeBytes ? nlohmann::json(*image.sizeBytes) : nlohmann::json()},
                        {"headerTime", time ? nlohmann::json(*time) : nlohmann::json()}});
    }
    EmitJsonResult(context, {{"outcome", std::string(OutcomeWord(outcome))},
                             {"dryRun", true},
                             {"plannedImages", images}});
    return;
  }
  if (outcome != OperationOutcome::kCompleted) return;
  std::string text;
  if (!plan.deviceTakesFirmware && operation.report.device) {
    text += messages::DryRunDeviceTakesNoFirmware(operation.report.device->firmwareVersion,
                                                  plan.firstFirmwareVersion) + "\n";
  }
  text += messages::DryRunHeading(plan.images.size()) + "\n";
  for (std::size_t i = 0; i < plan.images.size(); ++i) {
    const PlannedImage& image = plan.images[i];
    // Names come from the server.
    text += ShownSafely(messages::DryRunImage(i + 1, image.name, image.sizeBytes, headerTime(image))) + "\n";
  }
  text += messages::kDryRunNothingChanged;
  context.Terminal().PrintLine(text);
}

struct BackupOptions {
  bool noUpload = false;
  bool deleteInDevice = false;
  bool offline = false;
  bool json = false;
};

struct WriteOptions {
  std::string file;
  bool raw = false;
  bool verify = false;
  bool json = false;
};

constexpr const char* kJsonHelp = "Write JSON events to standard output, one per line (see docs/json-events.md)";

}  // namespace

void AddOperationCommands(CLI::App& app, CliContext& context) {
  auto updateJson = std::make_shared<bool>(false);
  auto updateDryRun = std::make_shared<bool>(false);
  auto* update =
      app.add_subcommand("update", "Identify the device, store its log on the server and install its firmware");
  update->add_flag("--json", *updateJson, kJsonHelp);
  update->add_flag("--dry-run,-n", *updateDryRun,
                   "Identify the device, log in to its firmware account and list the images the Update would "
                   "write, in that order, with their size and header time; write nothing, read no log, store "
                   "nothing, and end the device's session with its end code");
  update->callback([&context, updateJson, updateDryRun] {
    if (*updateJson) context.Terminal().EnableJson("update");
    if (*updateDryRun) return RunUpdateDryRun(context);
    OperationContext operation = context.MakeOperationContext();
    Finish(context, kHistoryUpdate, operation, OnUpdate(operation, context.PortName()));
  });

  auto backupOptions = std::make_shared<BackupOptions>();
  auto* backup = app.add_subcommand("backup", "Back up every memory module into a new local folder and upload it");
  backup->add_flag("--no-upload", backupOptions->noUpload, "Keep the backup local (\"Daten uploaden\" off); the device log is still stored on the server");
  backup->add_flag("--delete-in-device", backupOptions->deleteInDevice,
                   "The \"löschen im FK\" option (it changes nothing in the device)");
  backup->add_flag("--offline", backupOptions->offline,
                   "When the server cannot be reached, back up anyway: the log and the backup wait in the outbox "
                   "and are uploaded at the next contact with the server (see docs/outbox.md)");
  backup->add_flag("--json", backupOptions->json, kJsonHelp);
  backup->callback([&context, backupOptions] {
    if (backupOptions->json) context.Terminal().EnableJson("backup");
    OperationContext operation = context.MakeOperationContext();
    operation.state.options.Set(DialogOption::kUploadAfterBackup, !backupOptions->noUpload);
    operation.state.options.Set(DialogOption::kDeleteInDevice, backupOptions->deleteInDevice);
    if (backupOptions->offline || (operation.server != nullptr && operation.server->queueWhenOffline)) {
      operation.offlineBackup = OfflineBackup::kQueue;
    }
    Finish(context, kHistoryBackup, operation, OnEepBackup(operation, context.PortName()));
  });

  auto writeOptions = std::make_shared<WriteOptions>();
  auto* write = app.add_subcommand("write", "Write a file into the device as a memory image (as a dropped file)");
  write->add_option("FILE", writeOptions->file, "A .bin or .e2p memory image, or any file with --raw")
      ->required()
      ->type_name("");
  write->add_flag("--raw", writeOptions->raw, "Send the file's bytes without a module header (\"alles Droppen\")");
  write->add_flag("--verify", writeOptions->verify,
                  "After the write, identify the device again, expect one more module and read it back: it must "
                  "hold every byte of the image, or the command fails (not with --raw)");
  write->add_flag("--json", writeOptions->json, kJsonHelp);
  write->callback([&context, writeOptions] {
    if (writeOptions->json) context.Terminal().EnableJson("write");
    // Refused before the port opens: nothing is written, nothing read back.
    if (writeOptions->raw && writeOptions->verify) {
      RefuseUsage(context, messages::kReadBackNeedsModuleImage);
      EmitJsonResult(context, {{"outcome", "failed"}, {"images", nlohmann::json::array()}});
      return;
    }
    OperationContext operation = context.MakeOperationContext();
    operation.state.options.Set(DialogOption::kDropRaw, writeOptions->raw);
    const WriteCheckRequest check = writeOptions->verify ? WriteCheckRequest::kReadBack : WriteCheckRequest::kNone;
    Finish(context, kHistoryWrite, operation, OnDropFiles(operation, context.PortName(), PathFromUtf8(writeOptions->file), check));
  });
}

}  // namespace fw
