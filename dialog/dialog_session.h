#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dialog_option.h"
#include "core/feedback.h"
#include "core/result.h"
#include "core/settings_file.h"
#include "core/state.h"
#include "core/trace.h"
#include "device/port_list.h"
#include "operations/operations.h"
#include "server/server_settings.h"
#include "server/server_settings_writer.h"

namespace fw {

class SerialPort;

// What the dialogs have in common, below their toolkits: the Qt dialog and
// the Win32 dialog keep only their widgets, their worker thread and their
// boxes, and hand everything else to one DialogSession. A dialog feature is
// written here once.

enum class OperationKind { kUpdate, kEepBackup, kDropFiles, kSelfUpdate };

// One click or drop, as the worker thread receives it.
struct OperationRequest {
  OperationKind kind = OperationKind::kUpdate;
  // The text the port box showed at the click, typed or picked.
  std::string port;
  std::filesystem::path file;  // the dropped file, for kDropFiles only
  // For kDropFiles only; the session fills it from its hidden check box.
  WriteCheckRequest check = WriteCheckRequest::kNone;
};

// Runs one operation on the worker thread.
using OperationRunner = std::function<OperationOutcome(const OperationRequest&, OperationContext&)>;

// The runner the program uses: the operation the request names.
OperationOutcome RunRequestedOperation(const OperationRequest& request, OperationContext& context);

// Where the server settings form saves ferrowick.conf, and what stands in the
// way of that file.
struct ServerSettingsPlace {
  std::filesystem::path file;
  // A file the loader reads first; the form says so.
  std::optional<HidingServerSettings> hiding;
  // Whether the loader finds any file at all; without one the dialog offers
  // the form as soon as it opens (a first start).
  bool anyFileFound = false;
};

// Where the form saves: the file named with --server-config, else the
// user's own ferrowick.conf, with what would hide that one.
ServerSettingsPlace StandardServerSettingsPlace(const std::filesystem::path& serverConfig);

// The global options of the command line that also hold for the dialog:
// `ferrowick --port P --settings F --server-config C --trace T` with no command.
struct DialogStartOptions {
  std::string port;                                       // empty: the port line of fk.ini
  std::filesystem::path settingsFile{kSettingsFileName};  // fk.ini
  std::filesystem::path serverConfig;                     // empty: the usual search
  std::filesystem::path traceFile;                        // empty: no trace
};

// What the dialog takes from the machine and the layers below. The program
// uses StandardDialogServices(); the dialogs' tests put their own parts in,
// so that they see each call without a device, a server or a restart.
struct DialogServices {
  std::filesystem::path settingsFile{kSettingsFileName};
  // Preselected in the port box instead of the port line of fk.ini (--port).
  std::optional<std::string> portText;
  // A wire and server transcript of the operations (--trace); empty: none.
  std::filesystem::path traceFile;
  std::function<std::vector<SerialPortInfo>()> listPorts;
  // The running program's file, resolved once: after a self-update the
  // process's own link names a deleted file. An error skips the clean-up.
  std::function<Result<std::filesystem::path>()> resolveProgramPath;
  // Deletes what an earlier self-update left behind.
  std::function<void(const std::filesystem::path& programPath)> removeUpdateLeftovers;
  std::function<Result<ServerSettings>()> loadServerSettings;
  // Missing: the server settings form is not offered.
  std::function<ServerSettingsPlace()> serverSettingsPlace;
  std::function<std::unique_ptr<SerialPort>()> makePort;
  OperationRunner runOperation;
  // Starts the program file with no arguments; false when that failed.
  std::function<bool(const std::filesystem::path& program)> startProgram;
  // The service history every run is recorded in; missing: none is kept.
  std::function<std::filesystem::path()> historyFile;
};

// The machine's serial ports, the system's port, fk.ini and ferrowick.conf
// as the options name them (else from the usual places), the real
// operations. Starting the replaced program and the settings form are the
// toolkit's: both are left for the dialog to fill.
DialogServices StandardDialogServices(const DialogStartOptions& options = {});

// What the program does once when it starts, whichever front end it opens:
// resolve its own file and remove what an earlier self-update left beside
// it. An error (the file cannot be found) is noted and skips the clean-up.
std::filesystem::path PrepareProgramFile(const std::function<Result<std::filesystem::path>()>& resolve,
                                         const std::function<void(const std::filesystem::path&)>& removeLeftovers,
                                         Feedback& notes);

// ferrowick.conf as the operations take it: the settings, or why there are
// none. The loader's warnings go to `notes`.
struct LoadedServer {
  std::optional<ServerSettings> settings;
  std::string error;  // empty when settings holds a value
};
LoadedServer LoadServer(const std::function<Result<ServerSettings>()>& load, Feedback& notes);

// The caption of the dialog's message boxes: the program file's name as the
// user knows it (without ".exe"), "Ferrowick-Updater" when it is unknown.
std::string MessageCaption(const std::filesystem::path& programPath);

// What the dialog shows when it opens.
struct DialogStart {
  std::vector<SerialPortInfo> ports;  // in the order the port box lists them
  std::string portText;               // preselected: --port, else the port line of fk.ini
  std::string backupPathText;
  // Why fk.ini's defaults are in use; shown once the dialog is on screen.
  std::string settingsProblem;
  std::string messageCaption;
  bool serviceControlsVisible = false;
  // A first start: no ferrowick.conf anywhere, and a form to write one.
  bool offerServerSettingsForm = false;
  // Backups made without the server that wait in the outbox; the title bar
  // says so while there are any (messages::OutboxTitle).
  std::size_t outboxWaiting = 0;
};

// What the end of an operation shows, as data.
struct OperationEnd {
  // What the check boxes show: the options as the operation left them.
  DialogOptions options;
  // A box to show, if any, before the dialog goes on (or closes).
  std::optional<std::string> message;
  MessageKind messageKind = MessageKind::kFailure;
  // The dialog ends with this exit status (the program was replaced).
  std::optional<int> closeWithExitCode;
  // As DialogStart::outboxWaiting, counted again after the operation.
  std::size_t outboxWaiting = 0;
};

// The dialog's logic, one per dialog. The dialog's thread calls everything
// but Run; the worker thread calls Run while an operation runs, and the
// dialog changes nothing here until that operation has ended.
class DialogSession {
 public:
  explicit DialogSession(DialogServices services);
  ~DialogSession();
  DialogSession(const DialogSession&) = delete;
  DialogSession& operator=(const DialogSession&) = delete;

  // Reads fk.ini, prepares the program file once and loads the server
  // settings; what the dialog then shows.
  DialogStart Start();

  // Loads ferrowick.conf again after the form saved it; the box to show
  // when the saved settings cannot be used.
  std::optional<std::string> ServerSettingsSaved();
  const std::optional<ServerSettings>& Server() const { return m_server.settings; }
  const std::string& ServerSettingsError() const { return m_server.error; }
  bool OffersServerSettingsForm() const { return static_cast<bool>(m_services.serverSettingsPlace); }
  ServerSettingsPlace SettingsPlace() const;

  // The worker's port; null when the dialog can start nothing.
  std::unique_ptr<SerialPort> MakePort() const;

  // Flips a check box's flag; the box then shows the returned value, so
  // box and flag stay equal however often it is clicked.
  bool Toggle(DialogOption option);

  // Runs one operation on the worker's thread and records it in the service
  // history; a drop is checked when the hidden "Drop prüfen" box is on (the
  // drop takes the check as its parameter, as the command line's --verify).
  // Exceptions mean a bug: they stop here, the user is told, and the dialog
  // gets its controls back.
  OperationOutcome Run(const OperationRequest& request, SerialPort& port, Feedback& feedback);

  // What the dialog shows once the operation has ended; after a
  // self-update, starts the new program. Clears a stop that was asked for
  // the operation, which has been honoured now.
  OperationEnd Finish(OperationOutcome outcome);

  ProgramState& State() { return *m_state; }

 private:
  void LoadServerSettings();
  // The trace the options asked for, opened once at the start.
  void OpenTrace();
  void Record(const OperationRequest& request, const OperationReport& report, OperationOutcome outcome,
              Feedback& feedback);

  DialogServices m_services;
  std::unique_ptr<ProgramState> m_state;
  LoadedServer m_server;
  std::unique_ptr<TraceLog> m_trace;
  SystemClock m_clock;
};

}  // namespace fw
