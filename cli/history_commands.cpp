#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "core/messages.h"
#include "core/text.h"
#include "history/history_witness.h"
#include "history/service_history.h"

namespace fw {
namespace {

struct HistoryOptions {
  std::string device;  // upper-case hex digits; empty: every device
  bool json = false;
  bool verify = false;
  bool server = false;  // with verify: compare with the copies on the server
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The device number is the device's folder on the server: ten hex digits.
CLI::Validator DeviceNumber() {
  return CLI::Validator(
      [](std::string& text) {
        const bool valid = text.size() == 10 && std::all_of(text.begin(), text.end(), [](char c) {
                             return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                           });
        return valid ? std::string() : messages::HistoryDeviceNumberInvalid(ShownSafely(text, LineBreaks::kEscape));
      },
      "");
}

// "2026-12-15T10:42:07+01:00" as "2026-12-15 10:42": the minute is what a
// technician matches with the log's name; a time that is no such text
// (a hand-edited line) is shown as it stands.
std::string ShownTime(const std::string& isoLocal) {
  if (isoLocal.size() < 16 || isoLocal[10] != 'T') return isoLocal;
  return isoLocal.substr(0, 10) + " " + isoLocal.substr(11, 5);
}

// A word the catalogue has no German for came from a newer program or a
// hand: it is shown as it stands.
std::string GermanOr(std::string_view german, const std::string& word) {
  return german.empty() ? word : std::string(german);
}

std::string ListLine(const HistoryRecord& record) {
  const std::string device = record.deviceNumber      ? messages::HistoryDevice(*record.deviceNumber)
                             : record.portOpened == false ? std::string(messages::kHistoryDeviceNotAddressed)
                                                          : std::string(messages::kHistoryNoDevice);
  const std::string firmware =
      record.firmwareVersion ? messages::HistoryFirmware(*record.firmwareVersion) : std::string(messages::kHistoryNoFirmware);
  // Everything in the file may have been edited by hand: no byte of it
  // reaches the terminal unescaped.
  return ShownSafely(messages::HistoryLine(ShownTime(record.timeLocal),
                                           GermanOr(messages::HistoryOperationName(record.operation), record.operation),
                                           device, firmware,
                                           GermanOr(messages::HistoryOutcomeName(record.outcome), record.outcome)),
                     LineBreaks::kEscape);
}

int Verify(const std::filesystem::path& file, const std::string& shownFile) {
  const HistoryCheck check = VerifyHistory(file);
  switch (check.fault) {
    case HistoryFault::kNone:
      if (check.records == 0) {
        std::cerr << messages::HistoryEmpty(shownFile) << '\n';
      } else {
        std::cout << messages::HistoryIntact(check.records, shownFile) << '\n';
      }
      return kExitSuccess;
    case HistoryFault::kUnreadable:
      std::cerr << ShownSafely(check.reason) << '\n';
      return kExitFailure;
    case HistoryFault::kNotJson:
      std::cerr << messages::HistoryBroken(check.firstBrokenLine, messages::kHistoryLineNotJson, shownFile) << '\n';
      return kExitFailure;
    case HistoryFault::kChainBroken:
      std::cerr << messages::HistoryBroken(check.firstBrokenLine, messages::kHistoryLineChainBroken, shownFile) << '\n';
      return kExitFailure;
    case HistoryFault::kUnfinishedLine:
      std::cerr << messages::HistoryBroken(check.firstBrokenLine, messages::kHistoryLineUnfinished, shownFile) << '\n';
      return kExitFailure;
    case HistoryFault::kLineTooLong:
      std::cerr << messages::HistoryBroken(check.firstBrokenLine, messages::kHistoryLineTooLong, shownFile) << '\n';
      return kExitFailure;
  }
  return kExitFailure;
}

int List(const std::filesystem::path& file, const std::string& shownFile, const HistoryOptions& options) {
  // One record at a time: a history of years must not have to fit in memory.
  const std::string device = Upper(options.device);
  std::size_t shown = 0;
  auto read = ForEachHistoryEntry(file, [&](const HistoryEntry& entry) {
    if (!device.empty() && Upper(entry.record.deviceNumber.value_or("")) != device) return;
    std::cout << (options.json ? entry.json : ListLine(entry.record)) << '\n';
    ++shown;
  });
  std::cout.flush();
  if (!read) {
    std::cerr << ShownSafely(read.error().message) << '\n';
    return kExitFailure;
  }
  if (options.json) return kExitSuccess;
  if (shown == 0) {
    std::cerr << (device.empty() ? messages::HistoryEmpty(shownFile) : messages::HistoryNothingForDevice(device, shownFile))
              << '\n';
  }
  // The listing passes over lines that are no record; the reader should
  // know that what was shown may not be all there was.
  if (const HistoryCheck check = VerifyHistory(file); check.firstBrokenLine != 0) {
    std::cerr << messages::HistoryListedDespiteBreak(check.firstBrokenLine) << '\n';
  }
  return kExitSuccess;
}

// The server's copies as the witness the chain cannot be: a history
// rewritten here, chain recomputed or not, no longer matches them.
int VerifyWithServer(CliContext& context, const std::filesystem::path& file) {
  const LoadedServer& server = context.Server();
  if (!server.settings) {
    std::cerr << messages::HistoryServerUnavailable(ShownSafely(server.error)) << '\n';
    return kExitFailure;
  }
  if (!server.settings->historyUpload) {
    std::cerr << messages::kHistoryServerNeedsUpload << '\n';
    return kExitFailure;
  }
  auto compared = CompareHistoryWithServer(file, *server.settings, context.Trace());
  if (!compared) {
    std::cerr << messages::HistoryServerUnavailable(ShownSafely(compared.error().message)) << '\n';
    return kExitFailure;
  }
  for (const std::string& difference : compared->differences) {
    std::cerr << ShownSafely(difference, LineBreaks::kEscape) << '\n';
  }
  if (!compared->differences.empty()) {
    std::cerr << messages::HistoryDiffersFromServerCount(compared->differences.size()) << '\n';
    return kExitFailure;
  }
  std::cout << messages::HistoryMatchesServer(compared->compared) << '\n';
  return kExitSuccess;
}

// `ferrowick history`: the service history of this PC, newest last.
int RunHistory(CliContext& context, const HistoryOptions& options) {
  const std::filesystem::path file = HistoryFile();
  if (file.empty()) {
    std::cerr << messages::kHistoryNoPlace << '\n';
    return kExitFailure;
  }
  const std::string shownFile = ShownSafely(PathText(file), LineBreaks::kEscape);
  if (!options.verify) return List(file, shownFile, options);
  const int chain = Verify(file, shownFile);
  if (!options.server) return chain;
  // Both checks run: a broken chain and a difference from the server tell
  // different things, and the user should see both.
  const int witness = VerifyWithServer(context, file);
  return chain != kExitSuccess ? chain : witness;
}

}  // namespace

void AddHistoryCommands(CLI::App& app, CliContext& context) {
  auto options = std::make_shared<HistoryOptions>();
  auto* history = app.add_subcommand(
      "history",
      "List the service history of this PC, newest last: when which device was updated, backed up or written, "
      "with which firmware and result (the file: FERROWICK_HISTORY, else history.jsonl in the user's data folder; "
      "see docs/history.md)");
  history->add_option("--device", options->device, "Only the records of device N (its 10 hex digits)")
      ->check(DeviceNumber())
      ->type_name("N");
  history->add_flag("--json", options->json, "Print the records as stored, one JSON object per line");
  history->add_flag("--verify", options->verify,
                    "Check that no record was changed, removed or moved; exit status 1 names the first broken line");
  history->add_flag("--server", options->server,
                    "With --verify: also compare every record that names a device with its copy on the server "
                    "(history_upload = on); exit status 1 on any difference");
  history->callback([&context, options] {
    // The chain is the whole file's: a filtered or JSON check would claim
    // more than it looked at. Said here rather than by CLI11, in German.
    if (options->verify && (options->json || !options->device.empty())) {
      std::cerr << messages::kHistoryVerifyAlone << '\n';
      context.exitCode = kExitUsage;
      return;
    }
    if (options->server && !options->verify) {
      std::cerr << messages::kHistoryServerAlone << '\n';
      context.exitCode = kExitUsage;
      return;
    }
    context.exitCode = RunHistory(context, *options);
  });
}

}  // namespace fw
