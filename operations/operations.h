#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/feedback.h"
#include "core/result.h"
#include "core/state.h"
#include "core/transfer_buffers.h"
#include "operations/operation_report.h"
#include "server/server_settings.h"

namespace fw {

class SerialPort;
class TraceLog;
enum class SelfUpdateResult;

// What a backup does when the server cannot be reached for its log.
enum class OfflineBackup {
  kRefuse,  // ends as it always has; the command line says how to go on without the server
  kAsk,     // the dialog asks (Feedback::AskYesNo)
  kQueue,   // goes on; the log and the backup wait in the outbox
};

// Where a backup puts its stamp folder under <backup root>/<device name>.
enum class BackupLayout {
  kOneDevice,  // <stamp>: the one device on this PC's port, as a backup has always done
  // <device number>/<stamp>: a station backs up many devices in the same
  // minute, and each one's folders stay apart and are found by its number
  kPerDevice,
};

// What every operation works with. The front ends build one for each run:
// the dialog from its controls, the command line from its options. The
// values of one run (the port, the dropped file) are the operation's
// parameters. Two contexts share nothing a run writes, bar the program
// state's mark that the self-update has been checked, so two runs on two
// ports can go side by side, each on its own thread.
struct OperationContext {
  ProgramState& state;
  // Missing when ferrowick.conf could not be loaded; the operations that need
  // the server then report `serverSettingsError`.
  const ServerSettings* server = nullptr;
  std::string serverSettingsError;
  SerialPort& port;
  Feedback& feedback;
  Clock& clock;
  TraceLog* trace = nullptr;
  OfflineBackup offlineBackup = OfflineBackup::kRefuse;
  BackupLayout backupLayout = BackupLayout::kOneDevice;
  // Filled by the operation as its steps complete; the front end reads it
  // afterwards for its summary.
  OperationReport report{};
  // This run's buffers, allocated with the context: whatever the run
  // moves (log, modules, images, the program file) goes through them.
  TransferBuffers buffers{};
};

enum class OperationOutcome {
  kCompleted,        // reached its successful end
  kFailed,           // stopped or finished with a failure; the user has been told
  kProgramReplaced,  // the self-update put a new program in place; the caller starts it and ends
  // stopped at the user's request (a stop signal, Esc in the dialog) at its
  // next safe point; the user has been told what was kept and what was not
  kCancelled,
};

// The device operations talk to the device on `portName`, the port the
// user chose for this run.

// The Update button: self-update check once per run, identify, read and
// store the log, install the server's firmware images from version 262.
OperationOutcome OnUpdate(OperationContext& context, const std::string& portName);

// The EEP BACKUP button: self-update check, identify, log, every memory
// module into a new time-stamped folder, optional upload, "FERTIG !".
OperationOutcome OnEepBackup(OperationContext& context, const std::string& portName);

// Whether a dropped-file write is checked once the device has taken it.
enum class WriteCheckRequest {
  kNone,
  // Identify again, expect one more module and read it: it must hold every
  // byte of the image. Refused for a raw image, which need not become a module.
  kReadBack,
};

// A file dropped onto the dialog: written into the device as a memory image.
OperationOutcome OnDropFiles(OperationContext& context, const std::string& portName,
                             const std::filesystem::path& file, WriteCheckRequest check = WriteCheckRequest::kNone);

// The hidden self-update button; also run by OnUpdate and OnEepBackup while
// state.selfUpdateChecked is false.
OperationOutcome OnSelfUpdate(OperationContext& context);

// Sends what waits in the outbox for this run's server, once the run has
// reached it, and notes in the report how many items still wait. The
// device's part is over by then, so the device never waits for it.
void SendWaitingUploads(OperationContext& context);

// The stable word a script reads for how a run ended ("completed", ...).
std::string_view OutcomeWord(OperationOutcome outcome);

// The report's word for a self-update check's result.
SelfUpdateReport ReportOf(SelfUpdateResult result);

}  // namespace fw
