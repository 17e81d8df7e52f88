#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/feedback.h"
#include "operations/operations.h"
#include "server/server_settings.h"

// A station services several devices at once, one thread and one run per
// device. Each run is what the single command would do on that port: its own
// state (transfer buffers included), link, clock, Feedback, trace, report,
// end code and history record. The only things the runs share are the ones
// made to be shared: the server settings (read only), the stop request and
// the files that take their own locks (the service history, the outbox).
namespace fw {

class TraceLog;

// What each device on the station gets.
enum class StationJob { kBackup, kUpdate };

// The values every run starts from. The self-update check has run once
// before the first device, so no run repeats it.
struct StationSettings {
  StationJob job = StationJob::kBackup;
  std::filesystem::path programPath;
  std::string backupRoot;
  std::string deviceName;
  bool uploadAfterBackup = true;
  bool deleteInDevice = false;
  OfflineBackup offlineBackup = OfflineBackup::kRefuse;
  // Null when ferrowick.conf could not be loaded; each run then reports
  // `serverSettingsError` as the single command would.
  const ServerSettings* server = nullptr;
  std::string serverSettingsError;
  // Where each run's service history record goes (HistoryFile()).
  std::filesystem::path historyFile;
};

// How one device's run ended.
struct StationRun {
  std::string port;
  OperationOutcome outcome = OperationOutcome::kFailed;
  // The exit status the single command would have ended with: 0, 1, or
  // 128 + the signal that stopped it.
  int exitStatus = 1;
  OperationReport report;
  std::chrono::steady_clock::duration duration{};
  // The first line of the last failure the run reported, the reason a
  // station names for the device; empty when it reported none.
  std::string failure;
};

// The front end's side of one device run, made for its port before the run
// starts and used only by that run's thread (and, for Finished, after it).
class StationDevice {
 public:
  virtual ~StationDevice() = default;
  virtual Feedback& DeviceFeedback() = 0;
  // The run's own transcript, or null.
  virtual TraceLog* Trace() = 0;
  // The device has identified itself: from now on its number names it.
  virtual void Identified(const std::string& deviceNumber) { (void)deviceNumber; }
  // The run is over and recorded.
  virtual void Finished(const StationRun& run) { (void)run; }
};

using StationDeviceFactory = std::function<std::unique_ptr<StationDevice>(const std::string& port)>;

// Runs one device's job to its end on the calling thread: what each of the
// station's threads does.
StationRun RunStationDevice(const StationSettings& settings, const std::string& port, StationDevice& device);

// The runs of one station. Start() begins a run on a thread of its own;
// a port has at most one run at a time. The destructor waits for them all.
class Station {
 public:
  Station(StationSettings settings, StationDeviceFactory factory);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Starts the job on `port`. False when a run on it has not ended yet.
  bool Start(const std::string& port);
  bool Running(const std::string& port);
  // Waits until every run started so far has ended.
  void WaitAll();
  // Waits until a run ends or `timeout` passes; true when one ended since
  // the last call.
  bool WaitForAnEnd(std::chrono::milliseconds timeout);
  // The runs that have ended, in the order they ended.
  std::vector<StationRun> Finished();

 private:
  const StationSettings m_settings;
  const StationDeviceFactory m_factory;
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_endSeen = false;
  std::map<std::string, bool> m_running;
  std::vector<StationRun> m_finished;
  std::vector<std::thread> m_threads;
};

// Runs the job on every port of `ports` at once and returns each run, in
// the order of `ports`.
std::vector<StationRun> RunStation(const StationSettings& settings, const std::vector<std::string>& ports,
                                   const StationDeviceFactory& factory);

}  // namespace fw
