#include "server/ftp_listing.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

#include "core/messages.h"
#include "core/text.h"

namespace fw {
namespace {

using std::chrono::system_clock;

// The numbers the user sees as "Error %d" for a size fault: libcurl's own
// for the same faults, so a download cut short reads the same however it
// was caught.
constexpr int kPartialFileNumber = CURLE_PARTIAL_FILE;
constexpr int kFileSizeExceededNumber = CURLE_FILESIZE_EXCEEDED;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool ParseNumber(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// system_clock counts nanoseconds in 64 bits: about 1678 to 2261. A server
// time outside that (a year 4052 in an MDTM reply, a LIST year of -2^31)
// cannot be held, and converting it would overflow.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

std::optional<system_clock::time_point> FromUtc(int year, int month, int day, int hour, int minute, int second) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::tm fields = CalendarFields(year, month, day, hour, minute, second);
  const std::time_t seconds = ::timegm(&fields);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return system_clock::from_time_t(seconds);
}

int MonthNumber(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const std::string upper = Upper(name);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (upper == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits off the next blank-separated field.
std::string_view NextField(std::string_view& rest) {
  rest = TrimLeft(rest);
  const std::size_t end = rest.find_first_of(" \t");
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return field;
}

}  // namespace

std::set<std::string> ParseFeatures(const std::vector<std::string>& replyLines) {
  std::set<std::string> features;
  for (const auto& line : replyLines) {
    // Feature lines start with a blank; the first and last lines carry the code.
    if (line.empty() || line.front() != ' ') continue;
    std::string_view rest = line;
    const std::string_view name = NextField(rest);
    if (!name.empty()) features.insert(Upper(name));
  }
  return features;
}

std::optional<system_clock::time_point> ParseFtpTime(std::string_view text) {
  // Fractions of a second are allowed and ignored.
  text = text.substr(0, text.find('.'));
  if (text.size() != 14) return std::nullopt;
  int parts[6];
  const std::size_t widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t position = 0;
  for (int i = 0; i < 6; ++i) {
    if (!ParseNumber(text.substr(position, widths[i]), parts[i])) return std::nullopt;
    position += widths[i];
  }
  return FromUtc(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

std::optional<FtpEntry> ParseMlsdLine(std::string_view line) {
  // "fact=value;fact=value; name": the facts end at the first blank.
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank + 1 >= line.size()) return std::nullopt;
  std::string_view facts = line.substr(0, blank);
  FtpEntry entry;
  entry.name = std::string(line.substr(blank + 1));
  if (entry.name == "." || entry.name == "..") return std::nullopt;
  while (!facts.empty()) {
    const std::size_t end = facts.find(';');
    const std::string_view fact = facts.substr(0, end);
    facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
    const std::size_t equals = fact.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = Upper(fact.substr(0, equals));
    const std::string value = Upper(fact.substr(equals + 1));
    if (key == "TYPE") {
      if (value == "CDIR" || value == "PDIR") return std::nullopt;
      entry.isFolder = value == "DIR";
    } else if (key == "MODIFY") {
      entry.lastWrite = ParseFtpTime(value);
    } else if (key == "SIZE") {
      entry.sizeBytes = ParseSize(value);
    }
  }
  if (entry.isFolder) entry.sizeBytes.reset();
  return entry;
}

std::optional<FtpEntry> ParseUnixListLine(std::string_view line, system_clock::time_point now, bool& ignorable) {
  ignorable = false;
  std::string_view rest = line;
  const std::string_view mode = NextField(rest);
  if (mode.empty() || Upper(mode) == "TOTAL") {
    ignorable = true;
    return std::nullopt;
  }
  if (mode.size() < 10 || std::string_view("-dlbcps").find(mode.front()) == std::string_view::npos) {
    return std::nullopt;
  }
  // Links, owner, group, size: four fields, then month, day and year or time.
  std::string_view size;
  for (int i = 0; i < 4; ++i) {
    size = NextField(rest);
    if (size.empty()) return std::nullopt;
  }
  const int month = MonthNumber(NextField(rest));
  int day = 0;
  if (month == 0 || !ParseNumber(NextField(rest), day)) return std::nullopt;
  const std::string_view yearOrTime = NextField(rest);
  // Exactly one blank separates the time from the name; names may start with blanks.
  if (rest.size() < 2 || rest.front() != ' ') return std::nullopt;
  FtpEntry entry;
  entry.name = std::string(rest.substr(1));
  entry.isFolder = mode.front() == 'd';
  if (mode.front() == '-') entry.sizeBytes = ParseSize(size);
  if (mode.front() == 'l') {
    // A link shows "name -> target"; the name is what a command takes.
    const std::size_t arrow = entry.name.find(" -> ");
    if (arrow != std::string::npos) entry.name.resize(arrow);
    // " -> target" alone names nothing a command could take.
    if (entry.name.empty()) return std::nullopt;
  }
  if (entry.name == "." || entry.name == "..") {
    ignorable = true;
    return std::nullopt;
  }

  const std::size_t colon = yearOrTime.find(':');
  if (colon == std::string_view::npos) {
    int year = 0;
    if (!ParseNumber(yearOrTime, year)) return std::nullopt;
    entry.lastWrite = FromUtc(year, month, day, 0, 0, 0);
  } else {
    int hour = 0;
    int minute = 0;
    if (!ParseNumber(yearOrTime.substr(0, colon), hour) || !ParseNumber(yearOrTime.substr(colon + 1), minute)) {
      return std::nullopt;
    }
    const std::time_t nowSeconds = system_clock::to_time_t(now);
    std::tm today{};
    ::gmtime_r(&nowSeconds, &today);
    auto time = FromUtc(today.tm_year + 1900, month, day, hour, minute, 0);
    if (time && *time > now + std::chrono::hours(24)) {
      time = FromUtc(today.tm_year + 1899, month, day, hour, minute, 0);
    }
    entry.lastWrite = time;
  }
  return entry;
}

std::optional<FtpEntry> ParseMsDosListLine(std::string_view line) {
  std::string_view rest = line;
  const std::string_view date = NextField(rest);
  const std::string_view time = NextField(rest);
  int month = 0;
  int day = 0;
  int year = 0;
  if (date.size() < 8 || date[2] != '-' || date[5] != '-' || !ParseNumber(date.substr(0, 2), month) ||
      !ParseNumber(date.substr(3, 2), day) || !ParseNumber(date.substr(6), year)) {
    return std::nullopt;
  }
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;
  int hour = 0;
  int minute = 0;
  const std::string upperTime = Upper(time);
  if (upperTime.size() != 7 || upperTime[2] != ':' || !ParseNumber(upperTime.substr(0, 2), hour) ||
      !ParseNumber(upperTime.substr(3, 2), minute) || (upperTime.substr(5) != "AM" && upperTime.substr(5) != "PM") ||
      hour < 1 || hour > 12) {
    return std::nullopt;
  }
  hour = hour % 12 + (upperTime.substr(5) == "PM" ? 12 : 0);
  FtpEntry entry;
  entry.lastWrite = FromUtc(year, month, day, hour, minute, 0);
  if (!entry.lastWrite) return std::nullopt;
  // The size column, "<DIR>", or blanks; then the name, which may hold blanks.
  std::string_view afterTime = TrimLeft(rest);
  std::string_view probe = afterTime;
  const std::string_view column = NextField(probe);
  const std::string_view nameAfterColumn = probe.empty() ? std::string_view() : probe.substr(1);
  if (Upper(column) == "<DIR>" && !nameAfterColumn.empty()) {
    entry.isFolder = true;
    entry.name = std::string(TrimLeft(nameAfterColumn));
  } else if (const auto size = ParseSize(column); size && !nameAfterColumn.empty()) {
    entry.sizeBytes = size;
    entry.name = std::string(nameAfterColumn);
  } else {
    entry.name = std::string(afterTime);
  }
  if (entry.name.empty() || entry.name == "." || entry.name == "..") return std::nullopt;
  return entry;
}

std::vector<std::string> OrderLikeListing(const std::vector<std::string>& listLines, std::vector<std::string> names) {
  std::vector<std::string> ordered;
  std::vector<bool> placed(names.size(), false);
  for (const auto& line : listLines) {
    std::size_t best = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (placed[i] || name.size() > line.size() || (best < names.size() && names[best].size() >= name.size())) {
        continue;
      }
      const std::size_t at = line.size() - name.size();
      if (line.compare(at, name.size(), name) == 0 && (at == 0 || line[at - 1] == ' ')) best = i;
    }
    if (best < names.size()) {
      placed[best] = true;
      ordered.push_back(names[best]);
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!placed[i]) ordered.push_back(std::move(names[i]));
  }
  return ordered;
}

std::vector<std::string> SplitListingLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

Result<std::optional<std::uint64_t>> SizeToHoldTo(std::string_view fileName, const DownloadSizes& sizes,
                                                  std::uint64_t bufferBytes, UnknownSize unknown) {
  if (sizes.listed && sizes.reported && *sizes.listed != *sizes.reported) {
    return Fail(ErrorCode::kTransferIncomplete,
                messages::DownloadSizesDisagree(fileName, *sizes.listed, *sizes.reported), kPartialFileNumber);
  }
  const std::optional<std::uint64_t> size = sizes.reported ? sizes.reported : sizes.listed;
  if (!size) {
    if (unknown == UnknownSize::kAccept) return std::optional<std::uint64_t>();
    return Fail(ErrorCode::kTransferIncomplete, messages::DownloadSizeUnknown(fileName), kPartialFileNumber);
  }
  if (*size > bufferBytes) {
    const std::string_view source = sizes.reported ? messages::kSizeFromSizeReply : messages::kSizeFromListing;
    return Fail(ErrorCode::kTooLarge, messages::DownloadLargerThanBuffer(fileName, *size, source, bufferBytes),
                kFileSizeExceededNumber);
  }
  return size;
}

Result<void> CheckDownloadedSize(std::string_view fileName, std::uint64_t receivedBytes, const DownloadSizes& sizes) {
  if (sizes.listed && *sizes.listed != receivedBytes) {
    return Fail(ErrorCode::kTransferIncomplete,
                messages::DownloadSizeMismatch(fileName, receivedBytes, messages::kSizeFromListing, *sizes.listed),
                kPartialFileNumber);
  }
  if (sizes.reported && *sizes.reported != receivedBytes) {
    return Fail(ErrorCode::kTransferIncomplete,
                messages::DownloadSizeMismatch(fileName, receivedBytes, messages::kSizeFromSizeReply, *sizes.reported),
                kPartialFileNumber);
  }
  return {};
}

}  // namespace fw
