#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "cli/cli_context.h"
#include "cli/doctor.h"
#include "cli/help_format.h"
#include "cli/station_command.h"
#include "cli/terminal.h"
#include "cli/stop_signals.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"
#include "operations/run_record.h"
#include "core/conf_text.h"
#include "server/program_file.h"

namespace fw {
namespace {

// A transcript or a recording that cannot be written refuses the run before
// the device hears anything: support must not learn afterwards that the one
// run that mattered left no trace. The file is opened for appending, so the
// check destroys nothing; the run itself writes it anew.
CLI::Validator WritableOutputFile(std::string& refusal, std::string (*message)(const std::string&),
                                  std::function<bool()> station) {
  return CLI::Validator(
      [&refusal, message, station](std::string& file) {
        // The station writes one file per device into a folder, made when
        // missing; it checks the folder itself.
        if (station()) return std::string();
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

void AddGlobalOptions(CLI::App& app, GlobalOptions& options, std::string& outputRefusal,
                      const std::function<bool()>& station) {
  // One name per kind of value, the same in every help: PATH for a device,
  // FILE for a file.
  app.add_option("-p,--port", options.port, "Serial port (default: the port from fk.ini)")->type_name("PATH");
  app.add_option("--settings", options.settings, "Settings file, created with the defaults when missing "
                                                  "(default: fk.ini in the working folder)")
      ->type_name("FILE");
  app.add_option("--server-config", options.serverConfig,
                 "Server settings file (default: the first ferrowick.conf found, see FILES in the manual)")
      ->type_name("FILE");
  app.add_option("--trace", options.trace,
                 "Write a wire and server transcript to FILE (station: into the folder FILE, one file per device)")
      ->type_name("FILE")
      ->check(WritableOutputFile(outputRefusal, &messages::TraceFileRefused, station));
  app.add_option("--record", options.record,
                 "Record the wire bytes and server steps to FILE as JSON lines, for replay in fk-sim (station: into "
                 "the folder FILE, one file per device)")
      ->type_name("FILE")
      ->check(WritableOutputFile(outputRefusal, &messages::RecordFileRefused, station));
  app.add_flag("-q,--quiet", options.quietness,
               "Show only failures and the summary; twice (-qq) only failures");
  app.add_flag("-v,--verbose", options.verbose,
               "Show on standard error, step by step, the notes the transcript holds");
  app.add_flag("--own-folder", options.ownFolder,
               "Work in the folder ~/Ferrowick (Windows: %USERPROFILE%\\Ferrowick; created when missing) instead of "
               "the working folder: fk.ini, bak/ and ./ferrowick.conf are taken from there. The desktop menu entry "
               "starts the dialog so");
}

// The program's own help ends with what its man page shows under EXIT
// STATUS and EXAMPLES; help2man turns these paragraphs into those
// sections, so the page says what the program says.
std::string ProgramFooter(int columns) {
  struct Entry {
    std::string head;
    const char* text;
  };
  const std::vector<Entry> statuses = {
      {std::to_string(kExitSuccess), "the command reached its successful end"},
      {std::to_string(kExitFailure), "the command failed; the messages say why"},
      {std::to_string(kExitUsage), "the command line was not understood"},
      {"128+N", "a signal N stopped the command (130 for Ctrl-C)"},
  };
  const std::vector<Entry> examples = {
      {"ferrowick doctor", "Check the port, the settings and the server before a service call."},
      {"ferrowick -p /dev/ttyUSB0 update", "Store the device log on the server and install its firmware."},
      {"ferrowick update --dry-run", "List the firmware images an Update would write, and write nothing."},
      {"ferrowick -q backup", "Back up every module; show only failures and the summary."},
      {"ferrowick backup --json > backup.jsonl", "Back up every module, with JSON events for a script."},
      {"ferrowick ports --json", "List the serial ports with their USB maker, product and serial number."},
      {"ferrowick station backup --all", "Back up every device on the bench at once, one line each."},
  };
  const auto indented = [columns](const char* text, const std::string& indent) {
    std::string wrapped = WrapText(text, columns - static_cast<int>(indent.size()) - 1);
    std::string lines = indent;
    for (const char c : wrapped) lines += c == '\n' ? "\n" + indent : std::string(1, c);
    return lines + "\n";
  };
  std::string footer = "Exit status:\n";
  for (const Entry& status : statuses) {
    footer += "  " + status.head + "\n" + indented(status.text, "      ");
  }
  footer += "\nExamples:\n";
  for (const Entry& example : examples) footer += "  " + example.head + "\n" + indented(example.text, "      ");
  footer.pop_back();
  return footer;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// The first word of the command line that stands where a command belongs
// but names none: the values of the global options are passed over.
std::string UnknownCommand(const CLI::App& app, const std::vector<std::string>& arguments) {
  const std::string word = CommandWord(app, arguments);
  if (word.empty()) return {};
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->check_name(word)) return {};
  }
  return word;
}

}  // namespace

std::optional<int> RunCommandLine(int argc, char** argv, GlobalOptions* dialogOptions) {
  const std::vector<std::string> arguments(argv, argv + argc);
  CliContext context(arguments);

  CLI::App app{"Ferrowick Updater: services an FK device on a serial port and its FTP server. "
               "Without a command it opens the dialog.",
               // The program's own name, not the path it was started by.
               std::string(kProgramName)};
  auto formatter = std::make_shared<WrappingFormatter>(TerminalColumns());
  app.formatter(formatter);
  app.set_version_flag("--version", std::string(kProgramName) + " " + std::string(kProgramVersion) + " (build " +
                                        std::to_string(kProgramBuild) + ")");
  std::string outputRefusal;
  const std::function<bool()> station = [&app, &arguments] { return RunsStation(app, arguments); };
  AddGlobalOptions(app, context.options, outputRefusal, station);
  app.require_subcommand(0, 1);
  app.footer(ProgramFooter(TerminalColumns()));
  // Before any command runs: its first line already obeys -q and -v.
  app.parse_complete_callback([&context, &outputRefusal, &station] {
    const GlobalOptions& given = context.options;
    // One file cannot hold both forms: their lines would interleave into
    // neither a transcript nor a recording. A station's files differ by name.
    if (!given.trace.empty() && !given.record.empty() && !station()) {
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
    Verbosity verbosity = Verbosity::kNormal;
    if (given.quietness >= 2) {
      verbosity = Verbosity::kFailuresOnly;
    } else if (given.quietness == 1) {
      verbosity = Verbosity::kQuiet;
    } else if (given.verbose) {
      verbosity = Verbosity::kVerbose;
    }
    context.Terminal().SetVerbosity(verbosity);
  });

  AddServiceCommands(app, context);
  AddServerCommands(app, context);
  AddSelfUpdateCommands(app, context);
  AddOperationCommands(app, context);
  AddHistoryCommands(app, context);
  AddOutboxCommands(app, context);
  AddDoctorCommand(app, context);
  AddStationCommand(app, context);
  // Each command's --help lists the global options too: they may follow the
  // command, and a user reading one command's help should not miss them.
  // The list is drawn from the options themselves, so it cannot drift.
  const std::string globalOptions = "Global options (before or after the command):\n" + formatter->OptionList(app);
  for (CLI::App* sub : app.get_subcommands({})) {
    // A command prepares the program file as soon as it is named, before
    // its options are read; without one the dialog does it.
    sub->preparse_callback([&context](std::size_t) { (void)context.ProgramPath(); });
    sub->fallthrough();
    sub->footer(globalOptions);
    // `station backup` and `station update` take them as well.
    for (CLI::App* job : sub->get_subcommands({})) job->footer(globalOptions);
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
    if (const std::string unknown = UnknownCommand(app, arguments); !unknown.empty()) {
      std::cerr << messages::UnknownCommand(unknown, ClosestCommand(unknown, CommandNames(app)),
                                            CommandNames(app))
                << '\n';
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
