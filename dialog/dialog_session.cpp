#include "dialog/dialog_session.h"

#include <cctype>
#include <exception>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"
#include "device/port_list.h"
#include "device/serial_port.h"
#include "device/system_serial_port.h"
#include "outbox/outbox.h"
#include "operations/run_record.h"
#include "history/service_history.h"
#include "server/program_file.h"
#include "server/self_update.h"

namespace fw {
namespace {

// The exit status of a dialog that ended for a replaced program.
constexpr int kExitReplaced = 1;

std::string_view HistoryOperationOf(OperationKind kind) {
  switch (kind) {
    case OperationKind::kUpdate: return kHistoryUpdate;
    case OperationKind::kEepBackup: return kHistoryBackup;
    case OperationKind::kDropFiles: return kHistoryWrite;
    case OperationKind::kSelfUpdate: return kHistorySelfUpdate;
  }
  return kHistoryUpdate;
}

}  // namespace

OperationOutcome RunRequestedOperation(const OperationRequest& request, OperationContext& context) {
  switch (request.kind) {
    case OperationKind::kUpdate:
      return OnUpdate(context, request.port);
    case OperationKind::kEepBackup:
      return OnEepBackup(context, request.port);
    case OperationKind::kDropFiles:
      return OnDropFiles(context, request.port, request.file, request.check);
    case OperationKind::kSelfUpdate:
      return OnSelfUpdate(context);
  }
  return OperationOutcome::kFailed;
}

ServerSettingsPlace StandardServerSettingsPlace(const std::filesystem::path& serverConfig) {
  ServerSettingsPlace place;
  std::error_code error;
  if (!serverConfig.empty()) {
    // A file named on purpose is the one the loader reads, and the one to
    // write: nothing comes before it.
    place.file = serverConfig;
    place.anyFileFound = std::filesystem::is_regular_file(serverConfig, error);
    return place;
  }
  place.file = UserServerSettingsPath();
  place.hiding = FindHidingServerSettings();
  // $FERROWICK_CONFIG naming a missing file hides the others but holds
  // nothing: that is a first start too, and the form says what is in the way.
  for (const std::filesystem::path& candidate :
       {place.hiding ? place.hiding->path : std::filesystem::path(), place.file,
        std::filesystem::path(kSystemServerSettingsFile)}) {
    if (!candidate.empty() && std::filesystem::is_regular_file(candidate, error)) place.anyFileFound = true;
  }
  return place;
}

DialogServices StandardDialogServices(const DialogStartOptions& options) {
  DialogServices services;
  services.settingsFile = options.settingsFile.empty() ? std::filesystem::path(kSettingsFileName) : options.settingsFile;
  if (!options.port.empty()) services.portText = options.port;
  services.traceFile = options.traceFile;
  services.listPorts = ListSerialPorts;
  services.resolveProgramPath = ResolveProgramPath;
  services.removeUpdateLeftovers = RemoveSelfUpdateLeftovers;
  std::optional<std::filesystem::path> serverConfig;
  if (!options.serverConfig.empty()) serverConfig = options.serverConfig;
  services.loadServerSettings = [serverConfig] { return fw::LoadServerSettings(serverConfig); };
  services.makePort = MakeSystemSerialPort;
  services.runOperation = RunRequestedOperation;
  services.historyFile = HistoryFile;
  return services;
}

std::filesystem::path PrepareProgramFile(const std::function<Result<std::filesystem::path>()>& resolve,
                                         const std::function<void(const std::filesystem::path&)>& removeLeftovers,
                                         Feedback& notes) {
  if (!resolve) return {};
  auto programPath = resolve();
  if (!programPath) {
    notes.Note(messages::ProgramPathUnknown(programPath.error().message));
    return {};
  }
  if (removeLeftovers) removeLeftovers(*programPath);
  return *programPath;
}

LoadedServer LoadServer(const std::function<Result<ServerSettings>()>& load, Feedback& notes) {
  LoadedServer loaded;
  if (!load) {
    loaded.error = std::string(messages::kNoServerSettings);
    return loaded;
  }
  auto server = load();
  if (!server) {
    loaded.error = server.error().message;
    return loaded;
  }
  for (const std::string& warning : server->warnings) notes.Note(warning);
  loaded.settings = std::move(*server);
  return loaded;
}

std::string MessageCaption(const std::filesystem::path& programPath) {
  if (programPath.empty()) return std::string(messages::kProgramTitle);
  // Windows names the program "ferrowick.exe"; a name with other dots
  // ("ferrowick-3.10") is kept whole.
  std::filesystem::path name = programPath.filename();
  std::string extension = PathText(name.extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".exe") name = name.stem();
  return PathText(name);
}

DialogSession::DialogSession(DialogServices services)
    : m_services(std::move(services)), m_state(std::make_unique<ProgramState>()) {}

DialogSession::~DialogSession() = default;

DialogStart DialogSession::Start() {
  DialogStart start;
  if (m_services.listPorts) start.ports = m_services.listPorts();

  const LoadedSettings loaded = LoadSettings(m_services.settingsFile);
  ApplySettings(loaded.values, *m_state);
  // A port named on the command line wins over the one in fk.ini, for this
  // run only; fk.ini is not written.
  start.portText = m_services.portText ? *m_services.portText : loaded.values.portText;
  start.backupPathText = BackupPathText(loaded.values);
  start.settingsProblem = loaded.problem;

  StandardErrorNotes notes;
  m_state->programPath = PrepareProgramFile(m_services.resolveProgramPath, m_services.removeUpdateLeftovers, notes);
  start.messageCaption = MessageCaption(m_state->programPath);
  start.serviceControlsVisible = m_state->serviceMode;

  // Every check box starts as the dialog shows it: upload on, the others off.
  m_state->options = DialogOptions{};

  // The server is needed only by the operations, which report a missing
  // configuration when they get to it; the dialog starts without it. On a
  // first start, with no ferrowick.conf anywhere, the form asks for it.
  LoadServerSettings();
  start.offerServerSettingsForm =
      !m_server.settings && m_services.serverSettingsPlace && !m_services.serverSettingsPlace().anyFileFound;
  OpenTrace();
  start.outboxWaiting = OutboxWaiting(OutboxFolder());
  return start;
}

void DialogSession::LoadServerSettings() {
  StandardErrorNotes notes;
  m_server = LoadServer(m_services.loadServerSettings, notes);
}

std::optional<std::string> DialogSession::ServerSettingsSaved() {
  LoadServerSettings();
  if (m_server.settings) return std::nullopt;
  return messages::ServerSettingsNotInEffect(m_server.error);
}

ServerSettingsPlace DialogSession::SettingsPlace() const {
  return m_services.serverSettingsPlace ? m_services.serverSettingsPlace() : ServerSettingsPlace{};
}

std::unique_ptr<SerialPort> DialogSession::MakePort() const {
  // Without a port or operations the dialog shows itself but starts nothing.
  if (!m_services.makePort || !m_services.runOperation) return nullptr;
  return m_services.makePort();
}

void DialogSession::OpenTrace() {
  if (m_services.traceFile.empty()) return;
  m_trace = std::make_unique<TraceLog>(m_services.traceFile);
  if (!m_trace->IsOpen()) {
    StandardErrorNotes().Note(messages::TraceFileNotWritable(PathText(m_services.traceFile)));
    m_trace.reset();
  }
}

bool DialogSession::Toggle(DialogOption option) { return m_state->options.Toggle(option); }

OperationOutcome DialogSession::Run(const OperationRequest& request, SerialPort& port, Feedback& feedback) {
  OperationOutcome outcome = OperationOutcome::kFailed;
  OperationContext context{*m_state, m_server.settings ? &*m_server.settings : nullptr, m_server.error, port,
                           feedback, m_clock, m_trace.get()};
  // The dialog asks before a backup goes on without the server, unless the
  // site always backs up without it.
  context.offlineBackup =
      m_server.settings && m_server.settings->queueWhenOffline ? OfflineBackup::kQueue : OfflineBackup::kAsk;
  try {
    OperationRequest checked = request;
    if (request.kind == OperationKind::kDropFiles && m_state->options[DialogOption::kReadBackAfterDrop]) {
      checked.check = WriteCheckRequest::kReadBack;
    }
    outcome = m_services.runOperation(checked, context);
  } catch (const std::exception& e) {
    feedback.ShowMessage(messages::InternalError(e.what()), MessageKind::kFailure);
  } catch (...) {
    feedback.ShowMessage(messages::InternalError(std::string(messages::kUnknownException)), MessageKind::kFailure);
  }
  // An operation that ended early may have left the port open.
  if (port.IsOpen()) (void)port.Close();
  Record(request, context.report, outcome, feedback);
  return outcome;
}

void DialogSession::Record(const OperationRequest& request, const OperationReport& report, OperationOutcome outcome,
                           Feedback& feedback) {
  if (!m_services.historyFile) return;
  const HistoryRecord record =
      RecordOf(HistoryOperationOf(request.kind), report, outcome, ExitStatusOf(outcome), m_clock.WallNow());
  const RecordPlaces places{m_services.historyFile(), m_server.settings ? &*m_server.settings : nullptr, m_trace.get(),
                            {}, report.queuedItem.value_or(std::filesystem::path())};
  RecordRun(record, places, feedback);
}

OperationEnd DialogSession::Finish(OperationOutcome outcome) {
  // The stopped operation has ended, and the stop with it: whatever the
  // dialog does next (a login check in the server settings form, the
  // outbox count) waits on the same token and would end at once.
  OperationCancel().Reset();
  OperationEnd end;
  // The controls show what the operation leaves in the state.
  end.options = m_state->options;
  end.outboxWaiting = OutboxWaiting(OutboxFolder());
  if (outcome != OperationOutcome::kProgramReplaced) return end;
  // The self-update has told the user; the new program takes over with no
  // arguments, as a fresh start.
  const bool started = m_services.startProgram && m_services.startProgram(m_state->programPath);
  if (!started) end.message = std::string(messages::kRestartFailed);
  end.closeWithExitCode = kExitReplaced;
  return end;
}

}  // namespace fw
