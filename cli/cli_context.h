#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/terminal_feedback.h"
#include "core/clock.h"
#include "core/state.h"
#include "core/trace.h"
#include "device/serial_link.h"
#include "dialog/dialog_session.h"
#include "operations/operations.h"
#include "server/server_settings.h"

namespace fw {

// Exit statuses of the command line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct GlobalOptions {
  std::string port;             // empty: the port from fk.ini
  std::string settings = "fk.ini";
  std::string serverConfig;     // empty: the usual search
  std::string trace;            // empty: no trace
  std::string record;           // empty: no recording
  bool ownFolder = false;       // work in conf_text::OwnWorkFolder()
  int quietness = 0;            // -q: failures and the summary; -qq: failures only
  bool verbose = false;         // -v: the transcript's notes on stderr as well
};

// What every command needs, built on first use so that `ferrowick ports`
// neither reads fk.ini nor opens a port.
class CliContext {
 public:
  explicit CliContext(std::vector<std::string> arguments);
  ~CliContext();

  GlobalOptions options;
  int exitCode = kExitSuccess;
  // When the command line was read: the summary ends with the run's duration.
  const std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();

  // The running program's file, resolved once, when a command first needs
  // it (after a self-update /proc/self/exe names the replaced, deleted
  // file); the leftovers of an earlier self-update are removed then. The
  // dialog does this itself, so a run without a command does not.
  const std::filesystem::path& ProgramPath();
  // The state with fk.ini loaded (created with the defaults when missing).
  ProgramState& State();
  TerminalFeedback& Terminal() { return m_feedback; }
  Clock& SystemTime() { return m_clock; }
  SerialPort& Port();
  TraceLog* Trace();
  // Says so when the trace or the recording broke off during the run (a
  // full disk): support must not take it for the whole story.
  void ReportTraceProblems();
  // Ends the recording with the run's exit status.
  void RecordOutcome(int exitStatus);
  // The port to use: --port, else the port line of fk.ini.
  std::string PortName();
  // A link on Port() with the trace attached.
  SerialLink MakeLink();
  // Server settings, or why ferrowick.conf cannot be loaded.
  const LoadedServer& Server();
  OperationContext MakeOperationContext();

  // The arguments the program was started with, for a restart after a
  // self-update.
  const std::vector<std::string>& Arguments() const { return m_arguments; }

 private:
  std::vector<std::string> m_arguments;
  std::filesystem::path m_programPath;
  bool m_programPathPrepared = false;
  std::unique_ptr<ProgramState> m_state;
  std::string m_settingsPort;
  TerminalFeedback m_feedback;
  SystemClock m_clock;
  std::unique_ptr<SerialPort> m_port;
  std::unique_ptr<TraceLog> m_trace;
  std::optional<LoadedServer> m_server;
};

// Each file of cli/ adds its commands to the application.
void AddServiceCommands(CLI::App& app, CliContext& context);     // ports, identify, read-log, read-module, write-image
void AddServerCommands(CLI::App& app, CliContext& context);      // server-check
void AddSelfUpdateCommands(CLI::App& app, CliContext& context);  // self-update
void AddOperationCommands(CLI::App& app, CliContext& context);   // update, backup, write
void AddHistoryCommands(CLI::App& app, CliContext& context);     // history
void AddOutboxCommands(CLI::App& app, CliContext& context);      // outbox, outbox send

// The status a command ends with once its exit code is set: a command a stop
// signal ended early ends as a shell expects of a program the signal ended.
int ExitStatusAfterStop(int exitCode);

// Appends the record of the run that ends now to the service history and,
// where ferrowick.conf asks for it, stores it on the server.
void RecordCommandRun(CliContext& context, std::string_view operation, const OperationReport& report,
                      OperationOutcome outcome);

// Runs the command line. Returns the exit status, or std::nullopt when no
// command was given: the caller opens the dialog, with the global options
// parsed here put into `dialogOptions` when given.
std::optional<int> RunCommandLine(int argc, char** argv, GlobalOptions* dialogOptions = nullptr);

// The global options as the dialog takes them.
DialogStartOptions DialogOptionsFrom(const GlobalOptions& options);

// The program's entry on every platform: the command line, or without a
// command `openDialog` with the global options in force. Exceptions mean a
// bug; they end here, said in German on standard error, with status 1.
int RunProgramEntry(int argc, char** argv, const std::function<int(const DialogStartOptions&)>& openDialog);

// Starts the program at `program` with `arguments` in place of this process
// after a self-update. Returns only when that failed.
void RestartProgram(const std::string& program, const std::vector<std::string>& arguments);

// Ends a command whose options contradict each other or break a limit,
// before anything was sent: the German refusal, exit status 2, and on the
// terminal (not with --json, whose result the caller writes) the summary
// that nothing was done.
void RefuseUsage(CliContext& context, std::string_view refusal);

// The first word of the command line where a command belongs: option words
// and the values of the options that take one are passed over. Empty when
// the line holds none.
std::string CommandWord(const CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace fw
