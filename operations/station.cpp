#include "operations/station.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/cancel.h"
#include "core/clock.h"
#include "core/messages.h"
#include "core/state.h"
#include "device/system_serial_port.h"
#include "history/service_history.h"
#include "operations/run_record.h"

namespace fw {
namespace {

// The reason a station's line and table give: the message's first line,
// and where that only announces a list ("Datensicherung unvollständig:"),
// the list's first entry with it.
std::string Reason(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string reason(text.substr(0, end));
  if (end == std::string_view::npos || !reason.ends_with(':')) return reason;
  std::string_view next = text.substr(end + 1);
  next = next.substr(0, next.find('\n'));
  if (next.starts_with("- ")) next.remove_prefix(2);
  return next.empty() ? reason : reason + " " + std::string(next);
}

// Passes a run's feedback on to the front end's and, before each call,
// looks whether the identification has put the device into the report
// meanwhile: the report is filled on the same thread, so the look is safe,
// and the first progress after the identification (the log read) already
// carries the device's number.
class RunFeedback final : public Feedback {
 public:
  explicit RunFeedback(StationDevice& device) : m_device(device), m_target(device.DeviceFeedback()) {}

  // The report the run fills; set once the run's context holds it.
  void Follow(const OperationReport& report) { m_report = &report; }

  void ShowMessage(std::string_view text, MessageKind kind) override {
    Look();
    if (kind == MessageKind::kFailure) m_lastFailure = Reason(text);
    m_target.ShowMessage(text, kind);
  }
  void Note(std::string_view detail) override {
    Look();
    m_target.Note(detail);
  }
  bool AskYesNo(std::string_view question) override { return m_target.AskYesNo(question); }
  void SetProgressRange(std::uint64_t totalBytes) override {
    Look();
    m_target.SetProgressRange(totalBytes);
  }
  void SetProgressPosition(std::uint64_t doneBytes) override { m_target.SetProgressPosition(doneBytes); }
  void SetProgressStage(std::string_view stage) override {
    Look();
    m_target.SetProgressStage(stage);
  }
  void SetProgressItem(int number) override { m_target.SetProgressItem(number); }
  void SetProgressPlace(const ProgressPlace& place) override {
    Look();
    m_target.SetProgressPlace(place);
  }
  void SetProgressName(std::string_view name) override { m_target.SetProgressName(name); }

  const std::string& LastFailure() const { return m_lastFailure; }

  void Look() {
    if (m_identified || m_report == nullptr || !m_report->device) return;
    m_identified = true;
    m_device.Identified(m_report->device->folder);
  }

 private:
  StationDevice& m_device;
  Feedback& m_target;
  const OperationReport* m_report = nullptr;
  bool m_identified = false;
  std::string m_lastFailure;
};

int ExitStatusOfRun(OperationOutcome outcome) {
  const int status = ExitStatusOf(outcome);
  const CancelToken& cancel = OperationCancel();
  if (status != 0 && cancel.IsRequested() && cancel.RequestingSignal() != 0) {
    return ExitStatusForSignal(cancel.RequestingSignal());
  }
  return status;
}

}  // namespace

StationRun RunStationDevice(const StationSettings& settings, const std::string& port, StationDevice& device) {
  const auto startedAt = std::chrono::steady_clock::now();
  // The settings as each run's own copy, so nothing a run sets reaches
  // another; the transfer buffers come with each run's context.
  ProgramState state;
  state.programPath = settings.programPath;
  state.backupRoot = settings.backupRoot;
  state.deviceName = settings.deviceName;
  state.options.Set(DialogOption::kUploadAfterBackup, settings.uploadAfterBackup);
  state.options.Set(DialogOption::kDeleteInDevice, settings.deleteInDevice);
  state.selfUpdateChecked = true;
  const std::unique_ptr<SerialPort> serialPort = MakeSystemSerialPort();
  SystemClock clock;
  RunFeedback feedback(device);
  OperationContext context{state, settings.server, settings.serverSettingsError, *serialPort, feedback, clock,
                           device.Trace()};
  context.offlineBackup = settings.offlineBackup;
  context.backupLayout = BackupLayout::kPerDevice;
  feedback.Follow(context.report);

  const bool backup = settings.job == StationJob::kBackup;
  StationRun run;
  run.port = port;
  try {
    run.outcome = backup ? OnEepBackup(context, port) : OnUpdate(context, port);
  } catch (const std::exception& e) {
    // A bug in one run must not take the station's other devices with it.
    feedback.ShowMessage(messages::InternalError(e.what()), MessageKind::kFailure);
    run.outcome = OperationOutcome::kFailed;
  } catch (...) {
    feedback.ShowMessage(messages::InternalError(std::string(messages::kUnknownException)), MessageKind::kFailure);
    run.outcome = OperationOutcome::kFailed;
  }
  feedback.Look();
  run.exitStatus = ExitStatusOfRun(run.outcome);
  run.duration = std::chrono::steady_clock::now() - startedAt;

  const HistoryRecord record = RecordOf(backup ? kHistoryBackup : kHistoryUpdate, context.report, run.outcome,
                                        run.exitStatus, clock.WallNow());
  const RecordPlaces places{settings.historyFile, settings.server, device.Trace(), {},
                            context.report.queuedItem.value_or(std::filesystem::path())};
  RecordRun(record, places, feedback);
  run.report = std::move(context.report);
  run.failure = feedback.LastFailure();
  device.Finished(run);
  return run;
}

Station::Station(StationSettings settings, StationDeviceFactory factory)
    : m_settings(std::move(settings)), m_factory(std::move(factory)) {}

Station::~Station() { WaitAll(); }

bool Station::Start(const std::string& port) {
  std::lock_guard lock(m_mutex);
  if (m_running[port]) return false;
  m_running[port] = true;
  m_threads.emplace_back([this, port] {
    StationRun run;
    run.port = port;
    try {
      const std::unique_ptr<StationDevice> device = m_factory(port);
      run = RunStationDevice(m_settings, port, *device);
    } catch (...) {
      // The run's parts could not be made, or its record not kept: the
      // run counts as failed, and the others go on.
      run.outcome = OperationOutcome::kFailed;
      run.exitStatus = 1;
    }
    std::lock_guard ended(m_mutex);
    m_running[port] = false;
    m_finished.push_back(std::move(run));
    m_endSeen = true;
    m_ended.notify_all();
  });
  return true;
}

bool Station::Running(const std::string& port) {
  std::lock_guard lock(m_mutex);
  const auto found = m_running.find(port);
  return found != m_running.end() && found->second;
}

void Station::WaitAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    threads.swap(m_threads);
  }
  for (std::thread& thread : threads) thread.join();
}

bool Station::WaitForAnEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_ended.wait_for(lock, timeout, [this] { return m_endSeen; });
  const bool seen = m_endSeen;
  m_endSeen = false;
  return seen;
}

std::vector<StationRun> Station::Finished() {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

std::vector<StationRun> RunStation(const StationSettings& settings, const std::vector<std::string>& ports,
                                   const StationDeviceFactory& factory) {
  std::vector<StationRun> runs;
  {
    Station station(settings, factory);
    for (const std::string& port : ports) station.Start(port);
    station.WaitAll();
    runs = station.Finished();
  }
  // In the order the ports were named, not the order they ended.
  std::vector<StationRun> ordered;
  for (const std::string& port : ports) {
    const auto found = std::find_if(runs.begin(), runs.end(), [&port](const StationRun& run) { return run.port == port; });
    if (found != runs.end()) ordered.push_back(std::move(*found));
  }
  return ordered;
}

}  // namespace fw
