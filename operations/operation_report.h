#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/run_facts.h"

namespace fw {

// How the self-update check of a run ended, as far as it ran at all.
enum class SelfUpdateReport {
  kNotRun,          // not part of this run (checked earlier, or the run stopped before)
  kNotConfigured,   // the site has no update account
  kPackaged,        // the package manager owns the program file
  kNoProgramPath,
  kNoConnection,
  kNoProgramFile,
  kUpToDate,
  kNotReplaced,     // another build was offered and refused
  kReplaced,        // a new program is in place
  kSkipped,         // no server settings, so nothing to compare with
};

// What the firmware step of an Update found, as far as it ran.
enum class FirmwareReport {
  kNotReached,    // the run ended before the firmware step, or it has none
  kBelowVersion,  // the device's firmware version takes no firmware from the server
  kNoAccount,     // the server refused the device's firmware account
  kNoConnection,  // the firmware login got no answer
  kNoListing,     // logged in, but the account's start folder could not be listed
  kListed,        // the account's listing was taken; `images` tells what came of it
};

// What an operation did, fact by fact, for the front ends' summaries and the
// command line's JSON result. Filled as the steps complete, so a run that
// fails or is stopped still tells what happened before. What it shares with
// the run's record (RunFacts) goes into the service history as it stands.
struct OperationReport : RunFacts {
  SelfUpdateReport selfUpdate = SelfUpdateReport::kNotRun;
  // The port opened: the device was addressed, whether or not it answered.
  bool portOpened = false;
  // Set once the device has identified itself.
  std::optional<IdentifiedDevice> device;
  // Server path of the stored device log ("123456789A/logit/2026.12.14_06.00.txt").
  std::optional<std::string> logStoredAs;
  FirmwareReport firmware = FirmwareReport::kNotReached;
  // Firmware files left out for their names (control characters), escaped.
  std::vector<std::string> firmwarePassedOver;
  // The local backup folder, once made, and the module files written whole into it.
  std::optional<std::string> backupFolder;
  std::vector<FileFacts> backupFiles;
  // The modules behind those files, in module order.
  std::vector<ModuleCopy> backupModules;
  // The server folder of the backup upload once it was tried, and the files it stored.
  std::optional<std::string> uploadFolder;
  std::vector<FileFacts> uploadedFiles;
  // Set for a dropped-file write that was checked (write --verify).
  std::optional<WriteCheck> writeCheck;
  // The server was out of reach and the run put its log and backup into
  // the outbox instead of uploading them.
  bool queued = false;
  // The server folder the queued backup will get; unset when only the log
  // was queued (the backup stays local).
  std::optional<std::string> queuedBackupFolder;
  // The outbox item that waits with them; the run's record joins it when
  // the site keeps its records on the server too.
  std::optional<std::filesystem::path> queuedItem;
  // Items waiting in the outbox when the run ended; unset when the run did
  // not look.
  std::optional<std::size_t> outboxWaiting;
};

// The stable word a script reads for a self-update outcome ("up-to-date", ...).
std::string_view SelfUpdateWord(SelfUpdateReport outcome);

// The stable word a script reads for the firmware step ("no-account", ...);
// empty for kNotReached.
std::string_view FirmwareWord(FirmwareReport outcome);

// One line of the summary; `failed` marks what did not get done (an image
// not written, a read-back that did not confirm, files left behind by the
// upload), which a terminal shows in colour.
struct SummaryLine {
  std::string text;
  bool failed = false;
};

// The German lines of the summary the command line prints after update,
// backup and write: what was stored, written, saved and uploaded. Empty when
// nothing at all was done.
std::vector<SummaryLine> SummaryLines(const OperationReport& report);

}  // namespace fw
