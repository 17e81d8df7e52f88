#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/cli_context.h"
#include "cli/doctor.h"
#include "cli/stop_signals.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"
#include "operations/run_record.h"
#include "server/conf_text.h"
#include "server/program_file.h"

namespace fw {
namespace {

// A transcript or a recording that cannot be written refuses the run before
// the device hears anything: support must not learn afterwards that the one
// run that mattered left no trace. The file is opened for appending, so the
// check destroys nothing; the run itself writes it anew.
CLI::Validator WritableOutputFile(std::string& refusal, std::string (*message)(const std::string&)) {
  return CLI::Validator(
      [&refusal, message](std::string& file) {
        std::ofstream probe(PathFromUtf8(file), std::ios::app | std::ios::binary);
        if (probe.is_open()) return std::string();
        refusal = message(file);
        return refusal;
      },
      // No name: the help keeps showing the option as before.
      "");
}

// A start from the desktop menu lands in whatever folder the launcher
// chose, usually the home folder, where fk.ini and bak/ would stand among
// the user's own files and a technician would not look for them.
// --own-folder moves the run into a folder of its own, made on the first
// start, so that every relative name (fk.ini, bak/, ./ferrowick.conf) is
// found there. A start from a terminal keeps the working folder. A folder
// that cannot be made or entered leaves the run where it is, and says so.
void EnterOwnWorkFolder() {
  const std::filesystem::path folder = conf_text::OwnWorkFolder();
  if (folder.empty()) {
    std::cerr << messages::kOwnFolderUnknown << '\n';
    return;
  }
  // Only the folder itself: a home folder that does not exist is not made
  // up here. Backups of customers' devices are the technician's alone.
  std::error_code error;
  if (std::filesystem::create_directory(folder, error) && !error) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  if (!error) std::filesystem::current_path(folder, error);
  if (error) std::cerr << messages::OwnFolderNotEntered(PathText(folder), messages::SystemReason(error.value())) << '\n';
}

}  // namespace

std::optional<int> RunCommandLine(int argc, char** argv, GlobalOptions* dialogOptions) {
  std::vector<std::string> arguments(argv, argv + argc);
  CliContext context(arguments);

  CLI::App app{"Ferrowick Updater: services an FK device on a serial port and its FTP server.\n"
               "Without a command it opens the dialog."};
  app.set_version_flag("--version", std::string(kProgramVersion) + " (build " + std::to_string(kProgramBuild) + ")");
  // Global options stand before the command and are accepted after it too.
  app.option_defaults()->always_capture_default();
  app.add_option("--port", context.options.port, "Serial port (default: the port from fk.ini)");
  app.add_option("--settings", context.options.settings, "Settings file (created with the defaults when missing)");
  app.add_option("--server-config", context.options.serverConfig, "Server settings file (ferrowick.conf)");
  std::string outputRefusal;
  app.add_option("--trace", context.options.trace, "Write a wire and server transcript to FILE")
      ->check(WritableOutputFile(outputRefusal, &messages::TraceFileRefused));
  app.add_option("--record", context.options.record,
                 "Record the wire bytes and server steps to FILE as JSON lines, for replay in fk-sim")
      ->check(WritableOutputFile(outputRefusal, &messages::RecordFileRefused));
  app.add_flag("--own-folder", context.options.ownFolder,
               "Work in the folder ~/Ferrowick (Windows: %USERPROFILE%\\Ferrowick; created when missing) instead of "
               "the working folder: fk.ini, bak/ and ./ferrowick.conf are taken from there. The desktop menu entry "
               "starts the dialog so");
  app.parse_complete_callback([&context, &outputRefusal] {
    const GlobalOptions& given = context.options;
    // One file cannot hold both forms: their lines would interleave into
    // neither a transcript nor a recording.
    if (!given.trace.empty() && !given.record.empty()) {
      std::error_code error;
      const auto trace = std::filesystem::absolute(PathFromUtf8(given.trace), error).lexically_normal();
      const auto record = std::filesystem::absolute(PathFromUtf8(given.record), error).lexically_normal();
      if (trace == record || std::filesystem::equivalent(trace, record, error)) {
        outputRefusal = messages::TraceAndRecordSameFile(given.trace);
        throw CLI::ValidationError("--record", outputRefusal);
      }
    }
    // Before any command runs, so that it reads fk.ini in that folder.
    if (given.ownFolder) EnterOwnWorkFolder();
  });
  app.require_subcommand(0, 1);

  AddServiceCommands(app, context);
  AddServerCommands(app, context);
  AddSelfUpdateCommands(app, context);
  AddOperationCommands(app, context);
  AddHistoryCommands(app, context);
  AddOutboxCommands(app, context);
  AddDoctorCommand(app, context);
  // Each command's --help lists the global options too: they may follow the
  // command, and a user reading one command's help should not miss them.
  for (CLI::App* sub : app.get_subcommands({})) {
    // A command prepares the program file as soon as it is named, before
    // its options are read; without one the dialog does it.
    sub->preparse_callback([&context](std::size_t) { (void)context.ProgramPath(); });
    sub->fallthrough();
    sub->footer(
        "Global options (before or after the command):\n"
        "  --port PATH           Serial port (default: the port from fk.ini)\n"
        "  --settings FILE       Settings file (created with the defaults when missing)\n"
        "  --server-config FILE  Server settings file (ferrowick.conf)\n"
        "  --trace FILE          Write a wire and server transcript to FILE\n"
        "  --record FILE         Record the wire bytes and server steps to FILE as JSON lines\n"
        "  --own-folder          Work in ~/Ferrowick (created when missing), as the menu entry does");
  }

  // Only a command stops on a signal; the dialog answers Esc instead.
  if (argc > 1) InstallStopSignals();
  // --help, --version and a refused command line open no dialog: like a
  // command, they clear what a self-update left behind.
  const auto endWithoutDialog = [&context](int status) {
    (void)context.ProgramPath();
    return status;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return endWithoutDialog(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return endWithoutDialog(app.exit(e));
  } catch (const CLI::ParseError& e) {
    if (!outputRefusal.empty()) {
      std::cerr << outputRefusal << '\n';
      return endWithoutDialog(kExitUsage);
    }
    app.exit(e);
    return endWithoutDialog(kExitUsage);
  }
  if (app.get_subcommands().empty()) {
    if (dialogOptions != nullptr) *dialogOptions = context.options;
    return std::nullopt;
  }
  const int exitStatus = ExitStatusAfterStop(context.exitCode);
  context.RecordOutcome(exitStatus);
  context.ReportTraceProblems();
  return exitStatus;
}

int ExitStatusAfterStop(int exitCode) {
  // A command that got to its end in spite of the stop keeps its status.
  const CancelToken& cancel = OperationCancel();
  if (cancel.IsRequested() && exitCode != kExitSuccess && cancel.RequestingSignal() != 0) {
    return ExitStatusForSignal(cancel.RequestingSignal());
  }
  return exitCode;
}

void RecordCommandRun(CliContext& context, std::string_view operation, const OperationReport& report,
                      OperationOutcome outcome) {
  const HistoryRecord record =
      RecordOf(operation, report, outcome, ExitStatusAfterStop(context.exitCode), context.SystemTime().WallNow());
  const LoadedServer& server = context.Server();
  const RecordPlaces places{HistoryFile(), server.settings ? &*server.settings : nullptr, context.Trace(), {},
                            report.queuedItem.value_or(std::filesystem::path())};
  RecordRun(record, places, context.Terminal());
}

DialogStartOptions DialogOptionsFrom(const GlobalOptions& options) {
  DialogStartOptions dialog;
  dialog.port = options.port;
  dialog.settingsFile = PathFromUtf8(options.settings);
  dialog.serverConfig = PathFromUtf8(options.serverConfig);
  dialog.traceFile = PathFromUtf8(options.trace);
  return dialog;
}

int RunProgramEntry(int argc, char** argv, const std::function<int(const DialogStartOptions&)>& openDialog) {
  try {
    GlobalOptions options;
    if (const auto status = RunCommandLine(argc, argv, &options)) return *status;
    return openDialog(DialogOptionsFrom(options));
  } catch (const std::exception& e) {
    std::cerr << messages::InternalError(e.what()) << '\n';
    return 1;
  } catch (...) {
    std::cerr << messages::InternalError(std::string(messages::kUnknownException)) << '\n';
    return 1;
  }
}

void RestartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  StartProgramInstead(program, arguments);
}

}  // namespace fw
