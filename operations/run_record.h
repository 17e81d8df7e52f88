#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/feedback.h"
#include "operations/operations.h"
#include "history/service_history.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// The exit status a front end ends a run with, as the command line reports
// it: 0 for a completed run, 1 for any other. The dialog records the same.
int ExitStatusOf(OperationOutcome outcome);

// The record of one run of `operation` (kHistoryUpdate, ...) from what its
// report gathered, ended at `moment` with `outcome` and `exitStatus`.
HistoryRecord RecordOf(std::string_view operation, const OperationReport& report, OperationOutcome outcome,
                       int exitStatus, std::chrono::system_clock::time_point moment);


// Where RecordRun keeps a record.
struct RecordPlaces {
  std::filesystem::path historyFile;  // usually HistoryFile()
  // With history_upload on, a record that names a device is also stored on
  // this server. Null: the server settings could not be loaded.
  const ServerSettings* server = nullptr;
  TraceLog* trace = nullptr;
  FtpTimeouts timeouts{};
  // The outbox item the run's server part waits in (OperationReport::
  // queuedItem); empty when none. With history_upload on, the record waits
  // there too, under the name it would have had on the server.
  std::filesystem::path outboxItem;
};

// Appends `record` to the history file and, where the site asks for it,
// stores it on the server. A record that cannot be kept is a note: the run's
// outcome stands as it is. A stopped run is recorded all the same.
void RecordRun(const HistoryRecord& record, const RecordPlaces& places, Feedback& feedback);

}  // namespace fw
