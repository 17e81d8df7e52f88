#include "operations/service_history.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/append_file.h"
#include "core/file_io.h"
#include "core/messages.h"
#include "core/state.h"
#include "core/text.h"
#include "operations/this_computer.h"
#include "server/conf_text.h"

namespace fw {
namespace {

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
               {"port", record.port},
               {"images", json::array()},
               {"modules", json::array()},
               {"localFolder", record.localFolder},
               {"serverLog", record.serverLog},
               {"serverBackupFolder", record.serverBackupFolder},
               {"outcome", record.outcome},
               {"exit", record.exitStatus}};
  if (record.portOpened == false) line["portOpened"] = false;
  if (record.deviceNumber) line["device"] = *record.deviceNumber;
  if (record.firmwareVersion) line["firmware"] = *record.firmwareVersion;
  for (const HistoryImage& image : record.images) {
    line["images"].push_back({{"name", image.name},
                              {"bytes", image.sizeBytes},
                              {"sha256", image.sha256},
                              {"attempts", image.attempts},
                              {"written", image.written}});
  }
  for (const HistoryModule& module : record.modules) {
    line["modules"].push_back(
        {{"index", module.index}, {"name", module.name}, {"bytes", module.sizeBytes}, {"sha256", module.sha256}});
  }
  if (record.verification) {
    line["verification"] = {{"verified", record.verification->verified}, {"method", record.verification->method}};
  }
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
    record.port = line.value("port", "");
    if (line.contains("portOpened")) record.portOpened = line.at("portOpened").get<bool>();
    if (line.contains("device")) record.deviceNumber = line.at("device").get<std::string>();
    if (line.contains("firmware")) record.firmwareVersion = line.at("firmware").get<int>();
    for (const json& image : line.value("images", json::array())) {
      record.images.push_back({image.value("name", ""), image.value("bytes", std::uint64_t{0}), image.value("sha256", ""),
                               image.value("attempts", 0), image.value("written", false)});
    }
    for (const json& module : line.value("modules", json::array())) {
      record.modules.push_back(
          {module.value("index", 0), module.value("name", ""), module.value("bytes", std::uint64_t{0}), module.value("sha256", "")});
    }
    record.localFolder = line.value("localFolder", "");
    record.serverLog = line.value("serverLog", "");
    record.serverBackupFolder = line.value("serverBackupFolder", "");
    record.outcome = line.value("outcome", "");
    record.exitStatus = line.value("exit", 0);
    if (const auto check = line.find("verification"); check != line.end()) {
      record.verification = HistoryVerification{check->value("verified", false), check->value("method", "")};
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

// Calls `visit` with each line of `file` without its line end, and whether
// it had one (only the last line can lack it). A missing file has no lines.
Result<void> ForEachLine(const fs::path& file, const std::function<void(std::string_view, bool)>& visit) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(OpenForReadingBytes(file), &std::fclose);
  if (!stream) {
    const int reason = errno;
    std::error_code error;
    if (!fs::exists(file, error) && !error) return {};
    return Fail(ErrorCode::kIoError, messages::HistoryContext(PathText(file)) + ": " + messages::SystemReason(reason));
  }
  std::string pending;
  char chunk[kTailChunk];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream.get());
    std::size_t start = 0;
    for (std::size_t at = 0; at < got; ++at) {
      if (chunk[at] != '\n') continue;
      pending.append(chunk + start, at - start);
      visit(pending, true);
      pending.clear();
      start = at + 1;
    }
    pending.append(chunk + start, got - start);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(stream.get())) {
    return Fail(ErrorCode::kIoError, messages::HistoryContext(PathText(file)) + ": " + messages::SystemReason(errno));
  }
  if (!pending.empty()) visit(pending, false);
  return {};
}

// The start of the line that ends at `end` (the offset of its line end, or
// of the file's end): just past the line end before it, or 0.
Result<std::uint64_t> LineStart(AppendFile& history, std::uint64_t end) {
  std::uint64_t at = end;
  while (at > 0) {
    if (end - at > kLongestLine) return Fail(ErrorCode::kTooLarge, messages::FileLargerThan(kLongestLine));
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(at, kTailChunk));
    auto bytes = history.ReadAt(at - count, count);
    if (!bytes) return Fail(bytes.error());
    if (const auto newline = bytes->rfind('\n'); newline != std::string::npos) return at - count + newline + 1;
    at -= count;
  }
  return 0;
}

// The hash the next line chains to, after putting right what a killed run
// left at the end: the last line without its line end gets one when it is
// a whole record in the chain, and is cut off when it is not.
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
  auto last = history.ReadAt(*lastStart, static_cast<std::size_t>(lastEnd - *lastStart));
  if (!last) return Fail(last.error());
  if (ended) return Sha256Of(*last);

  // The line before the unfinished one decides what it must chain to.
  std::string before(kHistoryFirstPrevious);
  if (*lastStart > 0) {
    auto beforeStart = LineStart(history, *lastStart - 1);
    if (!beforeStart) return Fail(beforeStart.error());
    auto beforeLine = history.ReadAt(*beforeStart, static_cast<std::size_t>(*lastStart - 1 - *beforeStart));
    if (!beforeLine) return Fail(beforeLine.error());
    before = Sha256Of(*beforeLine);
  }
  const auto parsed = ParseObject(*last);
  if (parsed && ChainsTo(*parsed, before)) {
    static constexpr std::uint8_t kLineEnd[] = {'\n'};
    if (auto appended = history.Append(kLineEnd); !appended) return Fail(appended.error());
    return Sha256Of(*last);
  }
  if (auto cut = history.Truncate(*lastStart); !cut) return Fail(cut.error());
  return before;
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

HistoryImage HistoryImageOf(std::string name, std::span<const std::uint8_t> bytes, int attempts, bool written) {
  return {std::move(name), bytes.size(), Sha256Hex(bytes), attempts, written};
}

HistoryModule HistoryModuleOf(int index, std::string name, std::span<const std::uint8_t> bytes) {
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

Result<std::vector<HistoryEntry>> ReadHistory(const fs::path& file) {
  std::vector<HistoryEntry> entries;
  std::size_t number = 0;
  auto read = ForEachLine(file, [&](std::string_view text, bool) {
    ++number;
    const auto parsed = ParseObject(text);
    if (!parsed) return;
    if (auto record = FromJson(*parsed)) entries.push_back({number, std::move(*record), LineText(*parsed)});
  });
  if (!read) return Fail(read.error());
  return entries;
}

HistoryCheck VerifyHistory(const fs::path& file) {
  HistoryCheck check;
  std::string previous(kHistoryFirstPrevious);
  std::size_t number = 0;
  auto read = ForEachLine(file, [&](std::string_view text, bool ended) {
    if (!check.Intact()) return;
    ++number;
    const auto parsed = ParseObject(text);
    if (!parsed || !ChainsTo(*parsed, previous)) {
      check.fault = !ended && !parsed ? HistoryFault::kUnfinishedLine
                    : !parsed         ? HistoryFault::kNotJson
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

}  // namespace fw
