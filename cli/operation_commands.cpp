#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "core/cancel.h"
#include "core/messages.h"

namespace fw {
namespace {

// Maps an operation's outcome to the exit status. After a replacement the
// new program takes over this command with the same arguments.
void Finish(CliContext& context, OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::kCompleted:
      context.exitCode = kExitSuccess;
      return;
    case OperationOutcome::kFailed:
    case OperationOutcome::kCancelled:
      context.exitCode = kExitFailure;
      return;
    case OperationOutcome::kProgramReplaced:
      // The new program is in place; a stop asked for meanwhile ends here
      // instead of starting it.
      if (OperationCancel().IsRequested()) {
        context.Terminal().ShowMessage(messages::CancelReport({std::string(messages::kCancelProgramReplaced)}),
                                       MessageKind::kFailure);
        context.exitCode = kExitFailure;
        return;
      }
      RestartProgram(context.State().programPath.string(), context.Arguments());
      context.exitCode = kExitFailure;
      return;
  }
}

struct BackupOptions {
  bool noUpload = false;
  bool deleteInDevice = false;
};

struct WriteOptions {
  std::string file;
  bool raw = false;
};

}  // namespace

void AddOperationCommands(CLI::App& app, CliContext& context) {
  app.add_subcommand("update", "Identify the device, store its log on the server and install its firmware")
      ->callback([&context] {
        OperationContext operation = context.MakeOperationContext();
        Finish(context, OnUpdate(operation));
      });

  auto backupOptions = std::make_shared<BackupOptions>();
  auto* backup = app.add_subcommand("backup", "Back up every memory module into a new local folder and upload it");
  backup->add_flag("--no-upload", backupOptions->noUpload, "Keep the backup local (\"Daten uploaden\" off); the device log is still stored on the server");
  backup->add_flag("--delete-in-device", backupOptions->deleteInDevice,
                   "The \"löschen im FK\" option (it changes nothing in the device)");
  backup->callback([&context, backupOptions] {
    OperationContext operation = context.MakeOperationContext();
    operation.state.uploadAfterBackup = !backupOptions->noUpload;
    operation.state.deleteInDevice = backupOptions->deleteInDevice;
    Finish(context, OnEepBackup(operation));
  });

  auto writeOptions = std::make_shared<WriteOptions>();
  auto* write = app.add_subcommand("write", "Write a file into the device as a memory image (as a dropped file)");
  write->add_option("FILE", writeOptions->file, "A .bin or .e2p memory image, or any file with --raw")->required();
  write->add_flag("--raw", writeOptions->raw, "Send the file's bytes without a module header (\"alles Droppen\")");
  write->callback([&context, writeOptions] {
    OperationContext operation = context.MakeOperationContext();
    operation.state.dropRaw = writeOptions->raw;
    Finish(context, OnDropFiles(operation, writeOptions->file));
  });
}

}  // namespace fw
