#include "cli/cli_context.h"

#include <cstdio>
#include <cstdlib>

#include "core/messages.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "device/system_serial_port.h"
#include "dialog/dialog_session.h"
#include "server/program_file.h"
#include "server/self_update.h"

namespace fw {

CliContext::CliContext(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

CliContext::~CliContext() = default;

const std::filesystem::path& CliContext::ProgramPath() {
  if (!m_programPathPrepared) {
    m_programPathPrepared = true;
    m_programPath = PrepareProgramFile(ResolveProgramPath, RemoveSelfUpdateLeftovers, m_feedback);
  }
  return m_programPath;
}

ProgramState& CliContext::State() {
  if (!m_state) {
    m_state = std::make_unique<ProgramState>();
    m_state->programPath = ProgramPath();
    const LoadedSettings loaded = LoadSettings(PathFromUtf8(options.settings));
    if (!loaded.problem.empty()) m_feedback.Note(loaded.problem);
    ApplySettings(loaded.values, *m_state);
    m_settingsPort = loaded.values.portText;
  }
  return *m_state;
}

SerialPort& CliContext::Port() {
  if (!m_port) m_port = MakeSystemSerialPort();
  return *m_port;
}

TraceLog* CliContext::Trace() {
  if (!m_trace && (!options.trace.empty() || !options.record.empty() || options.verbose)) {
    // One event stream, written readably for --trace and as JSON lines for --record.
    // A program a self-update started continues its predecessor's files.
    const auto mode = std::getenv(kInstalledFileVariable) != nullptr ? TraceLog::OpenMode::kAppend
                                                                     : TraceLog::OpenMode::kTruncate;
    m_trace = std::make_unique<TraceLog>(PathFromUtf8(options.trace), PathFromUtf8(options.record), mode);
    if (options.verbose) m_trace->EchoNotes([this](std::string_view line) { m_feedback.TraceNote(line); });
    if (!options.trace.empty() && !m_trace->IsOpen()) m_feedback.Note(messages::TraceFileNotWritable(options.trace));
    if (!options.record.empty() && !m_trace->RecordIsOpen()) {
      m_feedback.Note(messages::RecordFileNotWritable(options.record));
    }
  }
  return m_trace.get();
}

void CliContext::ReportTraceProblems() {
  if (m_trace && m_trace->IsOpen() && m_trace->WriteFailed()) {
    m_feedback.Note(messages::TraceFileIncomplete(options.trace));
  }
  if (m_trace && m_trace->RecordIsOpen() && m_trace->RecordWriteFailed()) {
    m_feedback.Note(messages::RecordFileIncomplete(options.record));
  }
}

void CliContext::RecordOutcome(int exitStatus) {
  if (TraceLog* trace = Trace()) trace->Outcome(exitStatus);
}

std::string CliContext::PortName() {
  State();
  return options.port.empty() ? m_settingsPort : options.port;
}

SerialLink CliContext::MakeLink() {
  SerialLink link(Port(), m_feedback, m_clock);
  link.SetTrace(Trace());
  return link;
}

const LoadedServer& CliContext::Server() {
  if (!m_server) {
    std::optional<std::filesystem::path> explicitPath;
    if (!options.serverConfig.empty()) explicitPath = PathFromUtf8(options.serverConfig);
    m_server = LoadServer([&explicitPath] { return LoadServerSettings(explicitPath); }, m_feedback);
  }
  return *m_server;
}

OperationContext CliContext::MakeOperationContext() {
  ProgramState& state = State();
  const LoadedServer& server = Server();
  OperationContext context{state, server.settings ? &*server.settings : nullptr, server.error, Port(), m_feedback,
                           m_clock, Trace()};
  return context;
}

void RefuseUsage(CliContext& context, std::string_view refusal) {
  context.Terminal().ShowMessage(refusal, MessageKind::kFailure);
  context.exitCode = kExitUsage;
  if (context.Terminal().Json() != nullptr) return;
  const std::string text = std::string(messages::kSummaryNothingDone) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string CommandWord(const CLI::App& app, const std::vector<std::string>& arguments) {
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    if (word.empty()) continue;
    if (word[0] == '-') {
      const std::string name = word.substr(0, word.find('='));
      const CLI::Option* option = app.get_option_no_throw(name);
      if (option != nullptr && option->get_expected_min() > 0 && name.size() == word.size()) ++at;
      continue;
    }
    return word;
  }
  return {};
}

}  // namespace fw
