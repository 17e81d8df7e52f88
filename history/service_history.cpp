#include "history/service_history.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/append_file.h"
#include "core/file_io.h"
#include "core/messages.h"
#include "core/state.h"
#include "core/text.h"
#include "core/this_computer.h"
#include "core/conf_text.h"
#include "history/run_facts_json.h"

namespace fw {
namespace {

// Host names are short; a longer one would only make the file name unwieldy.
constexpr std::size_t kLongestComputerName = 64;


// The PC's name as one plain file name on any server: no separator, no
// byte a server's file system or an FTP command could take another way.
std::string FileNamePart(std::string_view name) {
  std::string part;
  for (const char c : name.substr(0, kLongestComputerName)) {
    const auto byte = static_cast<unsigned char>(c);
    part += byte < 0x80 && (std::isalnum(byte) != 0 || c == '-' || c == '_') ? c : '_';
  }
  return part.empty() ? std::string("_") : part;
}



namespace fs = std::filesystem;
using nlohmann::json;

// A last line longer than this is no record of ours: the longest, a backup
// of every module, stays far below it.
constexpr std::size_t kLongestLine = 16u * 1024u * 1024u;
// How much of the file's end one step of the search for the last line reads.
constexpr std::size_t kTailChunk = 64u * 1024u;

std::string Sha256Of(std::string_view bytes) {
  return Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string IsoUtc(std::time_t moment) {
  std::tm fields{};
  gmtime_r(&moment, &fields);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// strftime's %z writes "+0100", and on Windows the zone's name instead; the
// offset is worked out here and written the way ISO 8601 pairs with a
// date in its extended form.
std::string IsoLocal(std::time_t moment) {
  std::tm fields{};
  localtime_r(&moment, &fields);
  std::tm asUtc = fields;
  const long long offsetSeconds = static_cast<long long>(timegm(&asUtc)) - static_cast<long long>(moment);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  const long long offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  char offset[32] = {};
  std::snprintf(offset, sizeof offset, "%c%02lld:%02lld", offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
                offsetMinutes % 60);
  return std::string(text) + offset;
}

json ToJson(const HistoryRecord& record, const std::string& previous) {
  json line = {{"previous", previous},
               {"timeUtc", record.timeUtc},
               {"timeLocal", record.timeLocal},
               {"computer", record.computer},
               {"user", record.user},
               {"program", {{"version", record.programVersion}, {"build", record.programBuild}}},
               {"operation", record.operation},
               {"modules", FactValueJson(record.modules)},
               {"localFolder", record.localFolder},
               {"serverLog", record.serverLog},
               {"serverBackupFolder", record.serverBackupFolder},
               {"outcome", record.outcome},
               {"exit", record.exitStatus}};
  AddFactJson(static_cast<const RunFacts&>(record), line);
  if (record.portOpened == false) line["portOpened"] = false;
  if (record.deviceNumber) line["device"] = *record.deviceNumber;
  if (record.firmwareVersion) line["firmware"] = *record.firmwareVersion;
  if (record.verification) line["verification"] = FactJson(*record.verification);
  return line;
}

// Names from a device may carry bytes that are no UTF-8; they are stored
// with U+FFFD in their place rather than refused, so the run is recorded.
std::string LineText(const json& line) { return line.dump(-1, ' ', false, json::error_handler_t::replace); }

// The record a line holds; keys a line lacks keep their defaults, so older
// and newer lines read alike. A value of the wrong type makes it no record.
std::optional<HistoryRecord> FromJson(const json& line) {
  try {
    HistoryRecord record;
    record.timeUtc = line.value("timeUtc", "");
    record.timeLocal = line.value("timeLocal", "");
    record.computer = line.value("computer", "");
    record.user = line.value("user", "");
    if (const auto program = line.find("program"); program != line.end() && program->is_object()) {
      record.programVersion = program->value("version", "");
      record.programBuild = program->value("build", 0);
    }
    record.operation = line.value("operation", "");
    ReadFactJson(line, static_cast<RunFacts&>(record));
    if (line.contains("portOpened")) record.portOpened = line.at("portOpened").get<bool>();
    if (line.contains("device")) record.deviceNumber = line.at("device").get<std::string>();
    if (line.contains("firmware")) record.firmwareVersion = line.at("firmware").get<int>();
    if (const auto modules = line.find("modules"); modules != line.end()) ReadFactValue(*modules, record.modules);
    record.localFolder = line.value("localFolder", "");
    record.serverLog = line.value("serverLog", "");
    record.serverBackupFolder = line.value("serverBackupFolder", "");
    record.outcome = line.value("outcome", "");
    record.exitStatus = line.value("exit", 0);
    if (const auto check = line.find("verification"); check != line.end()) {
      ReadFactValue(*check, record.verification);
    }
    return record;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The line as a JSON object, or nothing when it is none.
std::optional<json> ParseObject(std::string_view text) {
  json line = json::parse(text.begin(), text.end(), nullptr, false);
  if (line.is_discarded() || !line.is_object()) return std::nullopt;
  return line;
}

bool ChainsTo(const json& line, const std::string& previous) {
  const auto stored = line.find("previous");
  return stored != line.end() && stored->is_string() && stored->get<std::string>() == previous;
}

// How a line ended: with its line end, as the last line without one, and
// whether it was longer than kLongestLine (only its first kLongestLine
// bytes are then handed on: such a line is no record of ours, and holding
// it whole would let one damaged line take the memory).
struct LineShape {
  bool ended = true;
  bool tooLong = false;
};

// Calls `visit` with each line of `file` without its line end. A missing
// file has no lines. Memory stays at one line of at most kLongestLine bytes
// whatever the file holds.
Result<void> ForEachLine(const fs::path& file, const std::function<void(std::string_view, LineShape)>& visit) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(OpenForReadingBytes(file), &std::fclose);
  if (!stream) {
    const int reason = errno;
    std::error_code error;
    if (!fs::exists(file, error) && !error) return {};
    return Fail(ErrorCode::kIoError, messages::HistoryContext(PathText(file)) + ": " + messages::SystemReason(reason));
  }
  std::string pending;
  bool tooLong = false;
  bool any = false;
  const auto take = [&](const char* bytes, std::size_t count) {
    any = any || count > 0;
    if (tooLong) return;
    if (pending.size() + count > kLongestLine) {
      pending.append(bytes, kLongestLine - pending.size());
      tooLong = true;
      return;
    }
    pending.append(bytes, count);
  };
  std::vector<char> chunk(kTailChunk);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stream.get());
    std::size_t start = 0;
    for (std::size_t at = 0; at < got; ++at) {
      if (chunk[at] != '\n') continue;
      take(chunk.data() + start, at - start);
      visit(pending, LineShape{true, tooLong});
      pending.clear();
      tooLong = false;
      any = false;
      start = at + 1;
    }
    take(chunk.data() + start, got - start);
    if (got < chunk.size()) break;
  }
  if (std::ferror(stream.get())) {
    return Fail(ErrorCode::kIoError, messages::HistoryContext(PathText(file)) + ": " + messages::SystemReason(errno));
  }
  if (any) visit(pending, LineShape{false, tooLong});
  return {};
}

// The start of the line that ends at `end` (the offset of its line end, or
// of the file's end): just past the line end before it, or 0. However long
// the line: a damaged line must not stop the records after it.
Result<std::uint64_t> LineStart(AppendFile& history, std::uint64_t end) {
  std::uint64_t at = end;
  while (at > 0) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(at, kTailChunk));
    auto bytes = history.ReadAt(at - count, count);
    if (!bytes) return Fail(bytes.error());
    if (const auto newline = bytes->rfind('\n'); newline != std::string::npos) return at - count + newline + 1;
    at -= count;
  }
  return 0;
}

// The SHA-256 of the bytes from `start` to `end`, read a piece at a time.
Result<std::string> HashOfRange(AppendFile& history, std::uint64_t start, std::uint64_t end) {
  if (::sodium_init() < 0) return std::string();
  crypto_hash_sha256_state state;
  ::crypto_hash_sha256_init(&state);
  for (std::uint64_t at = start; at < end;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kTailChunk));
    auto bytes = history.ReadAt(at, count);
    if (!bytes) return Fail(bytes.error());
    if (bytes->empty()) break;
    ::crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    at += bytes->size();
  }
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  ::crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  ::sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

// The hash the next line chains to: that of the last line as it stands,
// broken chain or not, so that a break stays where it is and --verify goes
// on naming it. Only what a killed write left at the end is put right: a
// last line without its line end that is a JSON object, or too long to be
// judged, gets its line end (no record is ever cut); a shorter one that is
// no JSON object never became a record and is cut off.
Result<std::string> PreviousForNextLine(AppendFile& history) {
  auto size = history.Size();
  if (!size) return Fail(size.error());
  if (*size == 0) return std::string(kHistoryFirstPrevious);
  auto lastByte = history.ReadAt(*size - 1, 1);
  if (!lastByte) return Fail(lastByte.error());
  const bool ended = *lastByte == "\n";
  const std::uint64_t lastEnd = ended ? *size - 1 : *size;
  auto lastStart = LineStart(history, lastEnd);
  if (!lastStart) return Fail(lastStart.error());
  if (ended) return HashOfRange(history, *lastStart, lastEnd);

  bool keep = lastEnd - *lastStart > kLongestLine;
  if (!keep) {
    auto last = history.ReadAt(*lastStart, static_cast<std::size_t>(lastEnd - *lastStart));
    if (!last) return Fail(last.error());
    keep = ParseObject(*last).has_value();
  }
  if (keep) {
    static constexpr std::uint8_t kLineEnd[] = {'\n'};
    if (auto appended = history.Append(kLineEnd); !appended) return Fail(appended.error());
    return HashOfRange(history, *lastStart, lastEnd);
  }
  if (auto cut = history.Truncate(*lastStart); !cut) return Fail(cut.error());
  if (*lastStart == 0) return std::string(kHistoryFirstPrevious);
  auto beforeStart = LineStart(history, *lastStart - 1);
  if (!beforeStart) return Fail(beforeStart.error());
  return HashOfRange(history, *beforeStart, *lastStart - 1);
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  // sodium_init is idempotent and only seeds its random source; hashing
  // itself needs no state, but the library asks for it before any call.
  if (::sodium_init() < 0) return {};
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  ::crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  ::sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

fs::path HistoryFile() {
  if (fs::path named = conf_text::PathFromEnvironment("FERROWICK_HISTORY"); !named.empty()) return named;
  const fs::path folder = conf_text::DataFolder();
  if (folder.empty()) return {};
  return folder / "history.jsonl";
}

HistoryRecord NewHistoryRecord(std::string_view operation, std::chrono::system_clock::time_point moment) {
  HistoryRecord record;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  record.timeUtc = IsoUtc(seconds);
  record.timeLocal = IsoLocal(seconds);
  record.computer = ComputerName();
  record.user = UserName();
  record.programVersion = kProgramVersion;
  record.programBuild = kProgramBuild;
  record.operation = std::string(operation);
  return record;
}

ImageWrite ImageWriteOf(std::string name, std::span<const std::uint8_t> bytes, int attempts, bool written) {
  return {std::move(name), bytes.size(), attempts, written, {}, Sha256Hex(bytes)};
}

ModuleCopy ModuleCopyOf(int index, std::string name, std::span<const std::uint8_t> bytes) {
  return {index, std::move(name), bytes.size(), Sha256Hex(bytes)};
}

Result<std::string> AppendHistory(const fs::path& file, const HistoryRecord& record) {
  if (file.empty()) return Fail(ErrorCode::kConfigMissing, std::string(messages::kHistoryNoPlace));
  const std::string context = messages::HistoryContext(PathText(file));
  if (file.has_parent_path()) {
    if (auto folders = MakePrivateFolders(file.parent_path()); !folders) return Fail(WithContext(folders.error(), context));
  }
  auto history = AppendFile::Open(file);
  if (!history) return Fail(WithContext(history.error(), context));
  auto previous = PreviousForNextLine(*history);
  if (!previous) return Fail(WithContext(previous.error(), context));
  const std::string line = LineText(ToJson(record, *previous)) + "\n";
  if (auto appended = history->Append({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}); !appended) {
    return Fail(WithContext(appended.error(), context));
  }
  return line.substr(0, line.size() - 1);
}

std::string UnchainedHistoryLine(const HistoryRecord& record) {
  json line = ToJson(record, {});
  line.erase("previous");
  return LineText(line);
}

Result<void> ForEachHistoryEntry(const fs::path& file, const std::function<void(const HistoryEntry&)>& visit) {
  std::size_t number = 0;
  return ForEachLine(file, [&](std::string_view text, LineShape shape) {
    ++number;
    if (shape.tooLong) return;
    const auto parsed = ParseObject(text);
    if (!parsed) return;
    if (auto record = FromJson(*parsed)) {
      visit(HistoryEntry{number, std::move(*record), LineText(*parsed), std::string(text)});
    }
  });
}

Result<std::vector<HistoryEntry>> ReadHistory(const fs::path& file) {
  std::vector<HistoryEntry> entries;
  auto read = ForEachHistoryEntry(file, [&](const HistoryEntry& entry) { entries.push_back(entry); });
  if (!read) return Fail(read.error());
  return entries;
}

HistoryCheck VerifyHistory(const fs::path& file) {
  HistoryCheck check;
  std::string previous(kHistoryFirstPrevious);
  std::size_t number = 0;
  auto read = ForEachLine(file, [&](std::string_view text, LineShape shape) {
    if (!check.Intact()) return;
    ++number;
    if (shape.tooLong) {
      check.fault = HistoryFault::kLineTooLong;
      check.firstBrokenLine = number;
      return;
    }
    const auto parsed = ParseObject(text);
    if (!parsed || !ChainsTo(*parsed, previous)) {
      check.fault = !shape.ended && !parsed ? HistoryFault::kUnfinishedLine
                    : !parsed               ? HistoryFault::kNotJson
                                            : HistoryFault::kChainBroken;
      check.firstBrokenLine = number;
      return;
    }
    previous = Sha256Of(text);
    ++check.records;
  });
  if (!read) {
    check.fault = HistoryFault::kUnreadable;
    check.reason = read.error().message;
  }
  return check;
}

std::string HistoryServerFileName(const HistoryRecord& record) {
  // "2026-12-15T10:42:07+01:00" becomes "2026.12.15_10.42.07", the log
  // names' form with the seconds, so that two runs of one minute keep apart.
  std::string stamp = record.timeLocal.substr(0, 19);
  for (char& c : stamp) {
    if (c == '-' || c == ':') c = '.';
    if (c == 'T') c = '_';
  }
  return stamp + HistoryServerFileSuffix(record.computer);
}


std::string HistoryServerFileSuffix(std::string_view computer) {
  // Appended piece by piece: "_" + string trips a false -Wrestrict of GCC 12.
  std::string suffix("_");
  suffix += FileNamePart(computer);
  suffix += ".json";
  return suffix;
}


}  // namespace fw
