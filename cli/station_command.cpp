/*
 * Runs one job, backup or update, on several serial ports and reports each device as it goes. The
 * parsed options reach RunStationCommand, which refuses bad combinations, prepares the output
 * folders and makes the update check once before a device is touched. It then hands a fixed list
 * to RunStation or lets WatchPorts start runs until a stop is requested. Both get each device's
 * view row, JSON stream and transcript through a factory that calls DeviceParts::Make. The
 * collected runs decide the exit code and the closing JSON result or table.
 */
#include "cli/station_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "cli/cli_context.h"
#include "cli/json_feedback.h"
#include "cli/port_watch.h"
#include "cli/station_view.h"
#include "cli/terminal.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/trace.h"
#include "device/port_list.h"
#include "history/service_history.h"
#include "operations/run_record.h"
#include "operations/station.h"
#include "server/session_gate.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// How often a watching station looks for ports that came or went: a
// technician plugging in a device does not notice a quarter second.
constexpr std::chrono::milliseconds kWatchInterval{250};

// One instance per subcommand. The parser writes into it and the subcommand's callback keeps it
// alive until the command runs.
struct StationOptions {
  std::vector<std::string> ports;
  bool all = false;
  bool watch = false;
  std::string watchFolder;
  bool json = false;
  bool noUpload = false;
  bool deleteInDevice = false;
  bool offline = false;
  // 0 stands for no bound. The option itself accepts positive numbers only, so 0 can only mean
  // that it was not given.
  int serverSessions = 0;
};

// "/dev/pts/3" -> "pts_3", "/dev/serial/by-id/usb-FTDI_X-if00" ->
// "serial_by-id_usb-FTDI_X-if00", "COM3" -> "COM3": a file name per port.
std::string PortFileName(const std::string& port) {
  std::string_view rest = port;
  if (rest.starts_with("/dev/")) rest.remove_prefix(5);
  std::string name;
  for (const char c : rest) {
    // The ranges are spelled out so that the locale has no say. Each byte of a longer UTF-8
    // character is replaced on its own, so "ü" becomes "__".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.';
    name += plain ? c : '_';
  }
  // A name that is empty or starts with a dot gets an underscore in front: "/dev/" gives "_" and
  // ".." gives "_..". The result is thus neither a hidden file nor a step to the parent folder.
  return name.empty() || name[0] == '.' ? "_" + name : name;
}

// The facts of one device's run as the JSON events carry them.
nlohmann::json RunFacts(const StationRun& run) {
  nlohmann::json facts = ReportFacts(run.report);
  facts["outcome"] = std::string(OutcomeWord(run.outcome));
  facts["exit"] = run.exitStatus;
  facts["ok"] = run.exitStatus == 0;
  // Whole seconds, cut and not rounded: 59.9 s is reported as 59.
  facts["seconds"] = std::chrono::duration_cast<std::chrono::seconds>(run.duration).count();
  // Without a failure text the key is still there, as null, so a reader can rely on it.
  facts["failure"] = run.failure.empty() ? nlohmann::json() : nlohmann::json(ShownSafely(run.failure));
  return facts;
}

// The command line's side of one device run.
class CliStationDevice final : public StationDevice {
 public:
  CliStationDevice(StationView& view, int row, std::unique_ptr<JsonFeedback> json, std::unique_ptr<TraceLog> trace,
                   fs::path tracePath)
      : m_view(view), m_row(row), m_feedback(view, row, std::move(json)), m_trace(std::move(trace)),
        m_tracePath(std::move(tracePath)) {}

  Feedback& DeviceFeedback() override { return m_feedback; }
  TraceLog* Trace() override { return m_trace.get(); }
  void Identified(const std::string& deviceNumber) override { m_feedback.Identified(deviceNumber); }

  // Closes the transcript first, then emits the device's JSON event, then turns the row into its
  // result. A note about a broken transcript therefore stands before the row's last line.
  void Finished(const StationRun& run) override {
    if (m_trace) {
      m_trace->Outcome(run.exitStatus);
      // A transcript that broke off (a full disk) must not pass for the whole story.
      if (m_trace->IsOpen() && m_trace->WriteFailed()) {
        m_view.Note(m_row, messages::TraceFileIncomplete(PathText(m_tracePath)));
      }
    }
    // Null without --json; the view is then the only one to hear of the result.
    if (JsonFeedback* json = m_feedback.Json()) {
      nlohmann::json event = RunFacts(run);
      event["event"] = "device-result";
      // The tags name port and device once known; a device that never
      // identified itself is null.
      event["device"] = run.report.device ? nlohmann::json(run.report.device->folder) : nlohmann::json();
      json->Emit(event);
    }
    // Anything but a completed run counts as failed for the row, a cancelled one included.
    m_view.Finish(m_row, StationRowResult(run), run.outcome != OperationOutcome::kCompleted);
  }

 private:
  StationView& m_view;
  const int m_row;
  StationDeviceFeedback m_feedback;
  // Null when neither a folder nor verbose output asked for a transcript.
  std::unique_ptr<TraceLog> m_trace;
  // Only needed to name the file in a note. It is empty when no readable trace was asked for.
  const fs::path m_tracePath;
};

// Makes each device's parts: a row of the view, its events on the shared
// stream, its transcript and recording in the folders --trace and --record
// named. A port serviced again (--watch) gets files of its own, "-2" on.
class DeviceParts {
 public:
  DeviceParts(StationView& view, TerminalFeedback& terminal, fs::path traceFolder, fs::path recordFolder)
      : m_view(view), m_terminal(terminal), m_traceFolder(std::move(traceFolder)),
        m_recordFolder(std::move(recordFolder)) {}

  // Rows for `ports` in the order given, before their runs start (which
  // they do in no set order).
  void Reserve(const std::vector<std::string>& ports) {
    // Takes no lock on the map, because this has to happen before the first run can reach Make.
    // The rows then stand in the order of the command line.
    for (const std::string& port : ports) m_reserved[port] = m_view.AddRow(port);
  }

  // Builds the parts for one run and hands them over as one object. Runs may ask for theirs at the
  // same time, so both maps are touched only under m_mutex, while the view locks for itself.
  std::unique_ptr<StationDevice> Make(const std::string& port) {
    int row = -1;
    {
      std::lock_guard lock(m_mutex);
      if (const auto reserved = m_reserved.find(port); reserved != m_reserved.end()) {
        row = reserved->second;
        // A reservation serves one run. A later run on the same port finds none and gets a fresh
        // row below.
        m_reserved.erase(reserved);
      }
    }
    if (row < 0) row = m_view.AddRow(port);
    std::unique_ptr<JsonFeedback> json;
    if (JsonFeedback* stream = m_terminal.Json()) {
      // Each device gets its own JsonFeedback, which carries the port as a tag, but all of them
      // write to the one set of lines of the terminal's stream.
      json = std::make_unique<JsonFeedback>(stream->Lines(), nlohmann::json{{"port", ShownSafely(port)}});
    }
    std::unique_ptr<TraceLog> trace;
    fs::path readable;
    // Verbose output needs a TraceLog even without a folder, because the echoed notes come from
    // it. Both paths are then empty.
    if (!m_traceFolder.empty() || !m_recordFolder.empty() || m_terminal.GetVerbosity() == Verbosity::kVerbose) {
      std::string name = PortFileName(port);
      {
        std::lock_guard lock(m_mutex);
        // Counts the runs of this port that have a log: the first writes "COM3.trace", the second
        // "COM3-2.trace", the third "COM3-3.trace". The trace and the recording of one run share
        // the number.
        const int run = ++m_runs[port];
        if (run > 1) name += "-" + std::to_string(run);
      }
      readable = m_traceFolder.empty() ? fs::path() : m_traceFolder / (name + ".trace");
      const fs::path record = m_recordFolder.empty() ? fs::path() : m_recordFolder / (name + ".record.jsonl");
      trace = std::make_unique<TraceLog>(readable, record);
      if (m_terminal.GetVerbosity() == Verbosity::kVerbose) {
        // The callback holds this object and its view by reference, so both must outlive the
        // device that owns the log.
        trace->EchoNotes([this, row](std::string_view line) { m_view.TraceNote(row, line); });
      }
      // A file that cannot be opened is noted on the row, and the device is serviced all the same.
      // An empty path was never asked for and earns no note.
      if (!readable.empty() && !trace->IsOpen()) m_view.Note(row, messages::TraceFileNotWritable(PathText(readable)));
      if (!record.empty() && !trace->RecordIsOpen()) {
        m_view.Note(row, messages::RecordFileNotWritable(PathText(record)));
      }
    }
    return std::make_unique<CliStationDevice>(m_view, row, std::move(json), std::move(trace), readable);
  }

 private:
  StationView& m_view;
  // Asked for the verbosity and for the JSON stream that the devices share.
  TerminalFeedback& m_terminal;
  const fs::path m_traceFolder;
  const fs::path m_recordFolder;
  std::mutex m_mutex;
  // Runs so far for each port, the source of the "-2" in file names.
  std::map<std::string, int> m_runs;
  // Rows made by Reserve that no run has taken yet.
  std::map<std::string, int> m_reserved;
};

// Services every port that appears, once per appearance, until a stop.
std::vector<StationRun> WatchPorts(const StationSettings& settings, const StationDeviceFactory& factory,
                                   const PortSource& source, const std::string& place, StationView& view) {
  Station station(settings, factory);
  PortWatch watch;
  // Ports that came back while the run of their last appearance still
  // went on: they start once it has ended.
  std::set<std::string> waiting;
  view.StationNote({}, messages::StationWatching(place));
  std::string lastProblem;
  while (!OperationCancel().IsRequested()) {
    auto present = source();
    // A failed look leaves the watch untouched, so it does not make every port seem gone. The same
    // message is shown once, not every quarter second.
    if (!present) {
      if (present.error().message != lastProblem) view.StationNote({}, present.error().message);
      lastProblem = present.error().message;
    } else {
      // After a good look the same trouble counts as news again and is told once more.
      lastProblem.clear();
      const PortWatch::Change change = watch.Look(*present);
      // Gone ports come first: one that is listed as gone and appeared in the same look loses its
      // old place in `waiting` and can then start or wait anew.
      for (const std::string& port : change.gone) {
        waiting.erase(port);
        view.StationNote(port, messages::kStationPortGone);
      }
      for (const std::string& port : change.appeared) {
        view.StationNote(port, messages::kStationPortAppeared);
        // A refused start is not lost: the port waits and the loop below tries it again in every
        // round.
        if (!station.Start(port)) waiting.insert(port);
      }
    }
    // Checked in every round, also when the look failed, because the end of a run is what frees a
    // waiting port. Erasing yields the next iterator, so the walk goes on without a skip.
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (!station.Running(*it) && station.Start(*it)) {
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    (void)station.WaitForAnEnd(kWatchInterval);
  }
  // A stop ends the watching, but the results are read only once all runs have ended. Ports still
  // in `waiting` are not started any more.
  station.WaitAll();
  return station.Finished();
}

// A folder for --trace or --record in station mode, made when missing.
bool PrepareOutputFolder(CliContext& context, std::string_view option, const std::string& folder) {
  // An option that was not given needs no folder and counts as prepared.
  if (folder.empty()) return true;
  std::error_code error;
  const fs::path path = PathFromUtf8(folder);
  fs::create_directories(path, error);
  // The folder's presence decides, not the error code, so one that already exists passes. If
  // creation reported no error and there is still no folder, ENOTDIR serves as the reason.
  if (!fs::is_directory(path)) {
    const std::string reason = error ? messages::SystemReason(error.value()) : messages::SystemReason(ENOTDIR);
    // Only the refusal is reported here; the caller adds the closing JSON result.
    RefuseUsage(context, messages::StationOutputFolderRefused(option, folder, reason));
    return false;
  }
  return true;
}

// Gathers all runs into the one closing result. With no runs, "devices" is an empty array, so a
// command that ended early has the same shape as a full one.
void EndStation(CliContext& context, std::string_view outcome, const std::vector<StationRun>& runs) {
  nlohmann::json devices = nlohmann::json::array();
  for (const StationRun& run : runs) {
    nlohmann::json entry = RunFacts(run);
    // The closing result covers many ports, so each entry names its own; in the devices' own
    // events a tag does that.
    entry["port"] = ShownSafely(run.port);
    entry["device"] = run.report.device ? nlohmann::json(run.report.device->folder) : nlohmann::json();
    devices.push_back(entry);
  }
  EmitJsonResult(context, {{"outcome", std::string(outcome)}, {"devices", devices}});
}

// Pairs the usage error with a closing result, so a reader of the JSON events sees an end here
// too.
void Refuse(CliContext& context, std::string_view refusal) {
  RefuseUsage(context, refusal);
  EndStation(context, "failed", {});
}

// The order matters: options are checked before folders are made, folders before ports are listed,
// and settings and the update check come before the first device run.
void RunStationCommand(CliContext& context, StationJob job, const StationOptions& options) {
  TerminalFeedback& terminal = context.Terminal();
  // Comes first so that the refusals below already reach the JSON stream.
  if (options.json) terminal.EnableJson("station");
  const bool watch = options.watch || !options.watchFolder.empty();
  std::vector<std::string> ports = options.ports;
  // The global --port names one device more, as it names the one device of
  // the single commands.
  if (!context.options.port.empty()) ports.insert(ports.begin(), context.options.port);
  // `ports` already holds the global --port, so that option conflicts with watching just as a
  // listed port does.
  if (watch && (!ports.empty() || options.all)) return Refuse(context, messages::kStationWatchTakesNoPorts);
  if (options.all && !ports.empty()) return Refuse(context, messages::kStationPortsAndAll);
  if (!watch && !options.all && ports.empty()) return Refuse(context, messages::kStationNoPorts);
  // Each port is searched for among those before it. For A, B, A the third finds the first and is
  // refused. A port given both by --port and in the list is caught the same way.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (std::find(ports.begin(), ports.begin() + static_cast<long>(i), ports[i]) != ports.begin() + static_cast<long>(i)) {
      return Refuse(context, messages::StationPortTwice(ports[i]));
    }
  }
  // Copies, because the two context options are overwritten below with the station's own file
  // names, while the devices still need the folders.
  const std::string traceFolder = context.options.trace;
  const std::string recordFolder = context.options.record;
  if (!PrepareOutputFolder(context, "--trace", traceFolder) ||
      !PrepareOutputFolder(context, "--record", recordFolder)) {
    EndStation(context, "failed", {});
    return;
  }
  // The station's own steps (the self-update check) go into files of
  // their own beside the devices'.
  if (!traceFolder.empty()) context.options.trace = PathText(PathFromUtf8(traceFolder) / "station.trace");
  if (!recordFolder.empty()) context.options.record = PathText(PathFromUtf8(recordFolder) / "station.record.jsonl");

  // The checks above leave `ports` empty here, so the list holds exactly what the system reports.
  // The stable name is preferred, and the path serves where there is none.
  if (options.all) {
    for (const SerialPortInfo& port : ListSerialPorts()) {
      ports.push_back(port.stableName.empty() ? port.path : port.stableName);
    }
    if (ports.empty()) {
      terminal.ShowMessage(messages::kStationNoPortFound, MessageKind::kFailure);
      context.exitCode = kExitFailure;
      EndStation(context, "failed", {});
      return;
    }
  }

  ProgramState& state = context.State();
  const LoadedServer& server = context.Server();
  // Every device would be refused for the same reason: it is said once.
  if (!server.settings) {
    terminal.ShowMessage(messages::ServerSettingsMissing(server.error), MessageKind::kFailure);
    context.exitCode = kExitFailure;
    EndStation(context, "failed", {});
    return;
  }
  // Once, before any device is touched: a station that finds a new program
  // starts it with the same command line, and it services the devices.
  if (!state.selfUpdateChecked) {
    OperationContext check = context.MakeOperationContext();
    const OperationOutcome checked = OnSelfUpdate(check);
    // This process services no device once the program was replaced. It restarts unless a stop was
    // requested, and if control comes back it ends as a failure.
    if (checked == OperationOutcome::kProgramReplaced) {
      if (!OperationCancel().IsRequested()) RestartProgram(PathText(state.programPath), context.Arguments());
      // Asked again, since the request may arrive while the restart is being tried.
      if (OperationCancel().IsRequested()) {
        terminal.ShowMessage(messages::CancelReport({std::string(messages::kCancelProgramReplaced)}),
                             MessageKind::kFailure);
      }
      context.exitCode = kExitFailure;
      EndStation(context, "program-replaced", {});
      return;
    }
    // Only a replaced program or a stop ends the station here. With any other outcome of the check
    // the devices are serviced.
    if (OperationCancel().IsRequested()) {
      context.exitCode = kExitFailure;
      EndStation(context, "cancelled", {});
      return;
    }
  }

  // The devices share the upload account; a site whose server takes fewer
  // sessions than the bench has devices lets them queue here, in turn,
  // rather than knock at the server one after the other.
  if (options.serverSessions > 0) LimitConcurrentSessions(options.serverSessions);

  StationSettings settings;
  settings.job = job;
  settings.programPath = state.programPath;
  settings.backupRoot = state.backupRoot;
  settings.deviceName = state.deviceName;
  settings.uploadAfterBackup = !options.noUpload;
  settings.deleteInDevice = options.deleteInDevice;
  // Either the flag or the server settings can switch queueing on.
  if (options.offline || server.settings->queueWhenOffline) settings.offlineBackup = OfflineBackup::kQueue;
  // A pointer into the context's settings, not a copy, so these must stay in place until the last
  // run has ended.
  settings.server = &*server.settings;
  settings.historyFile = HistoryFile();

  // The redrawn block needs a terminal on standard error and no JSON; otherwise the view writes
  // plain lines.
  const bool lines = terminal.Json() == nullptr && IsTerminal(Stream::kError);
  // A watch may go on for long, so finished rows leave the block. A fixed list keeps them in
  // sight. The 0 lets the view ask the terminal for its width.
  StationView view(lines ? StationView::Screen::kTerminal : StationView::Screen::kPlain, terminal.GetVerbosity(),
                   ColourWanted(Stream::kError), stderr, 0,
                   watch ? StationView::FinishedRows::kLeave : StationView::FinishedRows::kStay);
  // Declared after the view and before the runs, since it refers to the view and the factory
  // refers to it.
  DeviceParts parts(view, terminal, PathFromUtf8(traceFolder), PathFromUtf8(recordFolder));
  const StationDeviceFactory factory = [&parts](const std::string& port) { return parts.Make(port); };

  std::vector<StationRun> runs;
  if (watch) {
    const PortSource source = options.watchFolder.empty() ? SystemPorts() : FolderPorts(PathFromUtf8(options.watchFolder));
    const std::string place = options.watchFolder.empty() ? SystemPortsPlace() : options.watchFolder;
    runs = WatchPorts(settings, factory, source, place, view);
  } else {
    // Must come before RunStation, which starts the devices in no set order.
    parts.Reserve(ports);
    runs = RunStation(settings, ports, factory);
  }
  // Progress is drawn at a limited pace, so the last state may not be on the screen yet.
  view.Flush();

  // True for no runs at all: a watch stopped before any device came ends as "completed" with the
  // success code.
  const bool allCompleted = std::all_of(runs.begin(), runs.end(), [](const StationRun& run) {
    return run.outcome == OperationOutcome::kCompleted;
  });
  // Only names the JSON outcome. One completed, one failed and one cancelled run give "cancelled",
  // and the exit code is a failure either way.
  const bool anyCancelled = std::any_of(runs.begin(), runs.end(), [](const StationRun& run) {
    return run.outcome == OperationOutcome::kCancelled;
  });
  context.exitCode = allCompleted ? kExitSuccess : kExitFailure;
  if (terminal.Json() != nullptr) {
    EndStation(context, allCompleted ? "completed" : anyCancelled ? "cancelled" : "failed", runs);
    return;
  }
  if (terminal.GetVerbosity() == Verbosity::kFailuresOnly) return;
  const auto duration =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - context.startedAt);
  terminal.PrintLine(StationSummaryText(runs, job) + "\n" + messages::RunDuration(duration));
}

// Both jobs share these options except the three that only backup offers. For update those keep
// their default, false.
void AddJob(CLI::App& station, CliContext& context, StationJob job) {
  const bool backup = job == StationJob::kBackup;
  auto options = std::make_shared<StationOptions>();
  auto* sub = station.add_subcommand(
      backup ? "backup" : "update",
      backup ? "Back up every memory module of each device into a folder of its own and upload it"
             : "Store each device's log on the server and install its firmware");
  sub->add_option("PORT", options->ports, "Serial ports, one device each (as many as the bench has)")
      ->type_name("PATH");
  sub->add_flag("--all", options->all,
                "Every serial port `ports` lists (on Linux by its /dev/serial/by-id name, on Windows the COM ports)");
  sub->add_flag("--watch", options->watch,
                "Stay running and start the job on each device as it is plugged in, once per plug-in; Ctrl-C ends "
                "the station");
  sub->add_option("--watch-folder", options->watchFolder,
                  "With --watch: take the entries of DIR as the ports instead of /dev/serial/by-id (implies --watch)")
      ->type_name("DIR");
  if (backup) {
    sub->add_flag("--no-upload", options->noUpload,
                  "Keep the backups local (\"Daten uploaden\" off); the device logs are still stored on the server");
    sub->add_flag("--delete-in-device", options->deleteInDevice,
                  "The \"löschen im FK\" option (it changes nothing in the device)");
    sub->add_flag("--offline", options->offline,
                  "When the server cannot be reached, back up anyway: each device's log and backup wait in the "
                  "outbox (see docs/outbox.md)");
  }
  sub->add_option("--server-sessions", options->serverSessions,
                  "At most N FTP sessions at once for all devices together, for a server that allows fewer than "
                  "the bench has devices (default: no bound; a server's own limit is waited out)")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  sub->add_flag("--json", options->json,
                "Write JSON events to standard output, one per line, each with the device's port and number "
                "(see docs/station.md)");
  // Lets options this subcommand does not know, such as the global --port, be written after it:
  // the parser passes them up to the parent.
  sub->fallthrough();
  // The options above are bound to fields of *options, so the shared pointer is captured by value
  // to keep them alive. The context is held by reference and must outlive the parsing.
  sub->callback([&context, options, job] { RunStationCommand(context, job, *options); });
}

}  // namespace

void AddStationCommand(CLI::App& app, CliContext& context) {
  auto* station = app.add_subcommand(
      "station", "Run backup or update on several devices at once, one line per device (see docs/station.md)");
  // Exactly one of the two jobs has to be named.
  station->require_subcommand(1);
  AddJob(*station, context, StationJob::kBackup);
  AddJob(*station, context, StationJob::kUpdate);
}

// Goes by the command word in the raw arguments, so it does not depend on a callback having run.
bool RunsStation(const CLI::App& app, const std::vector<std::string>& arguments) {
  return CommandWord(app, arguments) == "station";
}

}  // namespace fw
