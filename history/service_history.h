#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "history/run_facts.h"

// The service history: one line per run that touched a device or the
// program, kept on the PC, so that a technician can tell afterwards which
// device got which firmware when, from which PC and with what result.
//
// The file holds one JSON object per line (JSON Lines, UTF-8). Each line
// carries in "previous" the SHA-256 of the exact bytes of the line before it
// (without its line end); the first line carries the SHA-256 of no bytes at
// all (kHistoryFirstPrevious). A changed, removed or moved line thus breaks
// the chain at the line after it. The chain is no signature: whoever may
// write the file can write a whole new chain, and lines cut from the end
// leave no gap.
namespace fw {

// The SHA-256 of the empty string: what the first line's "previous" holds.
inline constexpr std::string_view kHistoryFirstPrevious =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The words a record's operation is written as.
inline constexpr std::string_view kHistoryUpdate = "update";
inline constexpr std::string_view kHistoryBackup = "backup";
inline constexpr std::string_view kHistoryWrite = "write";
inline constexpr std::string_view kHistorySelfUpdate = "self-update";

// The usual outcome words. The list is open: a reader shows a word it does
// not know as it stands.
inline constexpr std::string_view kHistoryCompleted = "completed";
inline constexpr std::string_view kHistoryFailed = "failed";
inline constexpr std::string_view kHistoryCancelled = "cancelled";
// The device's part went well, but the server could not be reached.
inline constexpr std::string_view kHistoryOffline = "offline";
inline constexpr std::string_view kHistoryProgramReplaced = "program-replaced";

// One run. Texts are UTF-8; what came from outside (device and module
// names) is stored as it came and made safe only where it is shown. The
// facts it shares with the run's report (RunFacts: the port, the images)
// are written and read under the same keys as in `--json`.
struct HistoryRecord : RunFacts {
  std::string timeUtc;    // ISO 8601, "2026-12-15T09:42:07Z"
  std::string timeLocal;  // ISO 8601 with the offset, "2026-12-15T10:42:07+01:00"
  std::string computer;   // the PC's name
  std::string user;       // the operating system's user; never a password
  std::string programVersion;
  int programBuild = 0;
  std::string operation;  // kHistoryUpdate, kHistoryBackup, ...
  // false: the run ended before the port opened, so the device was never
  // addressed (a refused file, a self-update); unset where it opened, and in
  // records older than this fact.
  std::optional<bool> portOpened;
  // As identified: the 10 hex digits of the device folder and the firmware
  // version. A run whose identification failed has neither.
  std::optional<std::string> deviceNumber;
  std::optional<int> firmwareVersion;
  std::vector<ModuleCopy> modules;
  std::string localFolder;         // the local backup folder; empty when none
  std::string serverLog;           // the log's name on the server; empty when none
  std::string serverBackupFolder;  // the backup's folder on the server; empty when none
  std::string outcome;             // kHistoryCompleted, kHistoryFailed, ...
  int exitStatus = 0;
  std::optional<WriteCheck> verification;  // writes only
};

// A record as it was read back, with the line it stands on (1-based).
struct HistoryEntry {
  std::size_t line = 0;
  HistoryRecord record;
  // The stored object as one line of JSON, "previous" included.
  std::string json;
  // The line's bytes exactly as the file holds them, without its line end.
  std::string stored;
};

enum class HistoryFault {
  kNone,
  kUnreadable,      // the file could not be read
  kNotJson,         // a line is no JSON object
  kChainBroken,     // a line's "previous" is not the hash of the line before it
  kUnfinishedLine,  // the last line has no line end and is no whole record
  kLineTooLong,     // a line longer than any record (16 MiB): damaged, not read
};

struct HistoryCheck {
  HistoryFault fault = HistoryFault::kNone;
  std::size_t records = 0;           // whole, chained lines before the first fault
  std::size_t firstBrokenLine = 0;   // 1-based; 0 when intact
  std::string reason;                // for kUnreadable, in German
  bool Intact() const { return fault == HistoryFault::kNone; }
};

// The history file: $FERROWICK_HISTORY when set, else history.jsonl in the
// user's data folder (conf_text::DataFolder). Empty when neither is known.
std::filesystem::path HistoryFile();

// A record with its time, this PC, its user and this program filled in.
// `moment` is when the run ended (Clock::WallNow): an operation gathers its
// facts as its steps complete and makes the record once, at its end, with
// the outcome known.
HistoryRecord NewHistoryRecord(std::string_view operation, std::chrono::system_clock::time_point moment);

// The facts of an image or module from its bytes.
ImageWrite ImageWriteOf(std::string name, std::span<const std::uint8_t> bytes, int attempts, bool written);
ModuleCopy ModuleCopyOf(int index, std::string name, std::span<const std::uint8_t> bytes);

// Lower-case hex of the SHA-256 of `bytes`.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// Adds `record` as a new last line chained to the last line as it stands
// (a broken chain stays broken where it broke), creating the file and its
// folders when missing. The line goes out in one write and is on the disk
// when this returns, so a kill leaves the line whole or not there. A last
// line without its line end gets one when it is a JSON object or too long
// to judge; only a shorter one that is no JSON object, which a write killed
// in the middle leaves, is cut off. A line that parses is never cut.
// Returns the line written, without its line end.
Result<std::string> AppendHistory(const std::filesystem::path& file, const HistoryRecord& record);

// The record as one line of JSON outside any chain: without "previous".
std::string UnchainedHistoryLine(const HistoryRecord& record);

// Calls `visit` with every line that holds a record, oldest first, reading
// the file a piece at a time: memory stays flat however long the history.
// Lines that are no record (see VerifyHistory) are passed over. A missing
// file holds no records.
Result<void> ForEachHistoryEntry(const std::filesystem::path& file,
                                 const std::function<void(const HistoryEntry&)>& visit);

// The same, gathered.
Result<std::vector<HistoryEntry>> ReadHistory(const std::filesystem::path& file);

// Walks the chain from the first line. A missing file is intact and empty.
HistoryCheck VerifyHistory(const std::filesystem::path& file);

// The name a record gets on the server: "<stamp>_<pc>.json", the stamp the
// local time the run ended to the second ("2026.12.15_10.42.07"), the PC's
// name with everything but ASCII letters, digits, '-' and '_' made '_'.
std::string HistoryServerFileName(const HistoryRecord& record);
// The end every such name of `computer` shares: "_<pc>.json".
std::string HistoryServerFileSuffix(std::string_view computer);

}  // namespace fw
