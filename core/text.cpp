#include "core/text.h"

#include "core/messages.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

namespace fw {
namespace {

// Code points of bytes 0x80..0x9F in code page 1252; 0 marks the five holes.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Beyond the basic plane: only UTF-16 files carry such characters here.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A number of an ISO time as the command line has always taken it: blanks
// before it, a sign, and at most `width` characters of sign and digits, so
// "2009-3-7T9:05:00" reads as well as "2009-03-07T09:05:00". Scripts written
// against the earlier scanf reader keep working.
std::optional<int> ReadNumber(std::string_view text, std::size_t& at, std::size_t width) {
  std::size_t next = at;
  while (next < text.size() && std::string_view(" \t\n\v\f\r").find(text[next]) != std::string_view::npos) ++next;
  const std::size_t begin = next;
  int sign = 1;
  if (next < text.size() && (text[next] == '+' || text[next] == '-')) sign = text[next++] == '-' ? -1 : 1;
  const std::size_t digits = next;
  int value = 0;
  while (next < text.size() && next - begin < width && text[next] >= '0' && text[next] <= '9') {
    value = value * 10 + (text[next++] - '0');
  }
  if (next == digits) return std::nullopt;
  at = next;
  return sign * value;
}

bool ReadLetter(std::string_view text, std::size_t& at, char letter) {
  if (at >= text.size() || text[at] != letter) return false;
  ++at;
  return true;
}

char32_t DecodeCp1252(std::uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) {
    const char32_t cp = kHighControls[byte - 0x80];
    return cp == 0 ? 0xFFFD : cp;
  }
  return byte;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) AppendUtf8(out, DecodeCp1252(static_cast<std::uint8_t>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    char32_t cp = 0;
    std::size_t length = 1;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      length = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    if (i + length > text.size()) {
      out += '?';
      break;
    }
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    i += valid ? length : 1;
    if (!valid) {
      out += '?';
      continue;
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (std::size_t k = 0; k < kHighControls.size(); ++k) {
      if (kHighControls[k] == cp) mapped = static_cast<char>(0x80 + k);
    }
    out += mapped;
  }
  return out;
}

std::string FormatStamp(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (localtime_r(&seconds, &local) != nullptr) {
    year = static_cast<unsigned>(local.tm_year + 1900);
    month = static_cast<unsigned>(local.tm_mon + 1);
    day = static_cast<unsigned>(local.tm_mday);
    hour = static_cast<unsigned>(local.tm_hour);
    minute = static_cast<unsigned>(local.tm_min);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.04u.%.02u.%.02u_%.02u.%.02u", year, month, day, hour, minute);
  return text;
}

std::string HexUpper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

namespace {

// The length of the UTF-8 sequence at the start of `text` and its code
// point, or 0 when the bytes there are no valid sequence.
std::size_t Utf8Sequence(std::string_view text, char32_t& codePoint) {
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (overlong || surrogate || codePoint > 0x10FFFF) return 0;
  return length;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// Unicode's format characters (general category Cf) and the two separators
// that break a line without a control byte: invisible, and the bidi ones
// reorder what follows them ("fw\u202Enib.exe" shows as "fwexe.bin").
bool IsInvisibleFormat(char32_t c) {
  return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8Sequence(text, codePoint);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string ShownSafely(std::string_view text, LineBreaks lineBreaks) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8Sequence(text, codePoint);
    if (length == 0) {
      AppendEscape(out, "\\x%02x", static_cast<std::uint8_t>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    const bool keptBreak = codePoint == '\n' && lineBreaks == LineBreaks::kKeep;
    if ((codePoint < 0x20 && codePoint != '\t' && !keptBreak) || codePoint == 0x7F) {
      AppendEscape(out, "\\x%02x", static_cast<unsigned>(codePoint));
    } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint <= 0xFFFF && IsInvisibleFormat(codePoint))) {
      AppendEscape(out, "\\u%04x", static_cast<unsigned>(codePoint));
    } else if (IsInvisibleFormat(codePoint)) {
      AppendEscape(out, "\\U%08x", static_cast<unsigned>(codePoint));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

namespace {

enum class ByteOrder { kLittleEndian, kBigEndian };

std::optional<std::string> Utf16ToUtf8(std::string_view bytes, ByteOrder order) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto unit = [&bytes, order](std::size_t index) -> char16_t {
    const auto first = static_cast<unsigned char>(bytes[2 * index]);
    const auto second = static_cast<unsigned char>(bytes[2 * index + 1]);
    return order == ByteOrder::kLittleEndian ? static_cast<char16_t>(first | (second << 8))
                                             : static_cast<char16_t>((first << 8) | second);
  };
  const std::size_t units = bytes.size() / 2;
  std::string text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t code = unit(i);
    if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char16_t low = unit(++i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      AppendUtf8(text, 0x10000 + ((static_cast<char32_t>(code) - 0xD800) << 10) + (low - 0xDC00));
      continue;
    }
    AppendUtf8(text, code);
  }
  return text;
}

}  // namespace

Result<std::string> SettingsFileText(std::string_view bytes) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
  constexpr std::string_view kUtf16BigMark = "\xFE\xFF";
  if (bytes.starts_with(kUtf8Mark)) return std::string(bytes.substr(kUtf8Mark.size()));
  std::optional<ByteOrder> order;
  if (bytes.starts_with(kUtf16LittleMark)) order = ByteOrder::kLittleEndian;
  if (bytes.starts_with(kUtf16BigMark)) order = ByteOrder::kBigEndian;
  if (!order) return std::string(bytes);
  auto text = Utf16ToUtf8(bytes.substr(2), *order);
  if (!text) return Fail(ErrorCode::kInvalidArgument, std::string(messages::kSettingsFileBrokenUtf16));
  return *std::move(text);
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::tm CalendarFields(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return fields;
}

IsoTime ParseIsoTime(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto year = ReadNumber(text, at, 4);
  if (!year || !ReadLetter(text, at, '-')) return {};
  const auto month = ReadNumber(text, at, 2);
  if (!month || !ReadLetter(text, at, '-')) return {};
  const auto day = ReadNumber(text, at, 2);
  if (!day || at >= text.size()) return {};
  const char separator = text[at++];
  const auto hour = ReadNumber(text, at, 2);
  if (!hour || !ReadLetter(text, at, ':')) return {};
  const auto minute = ReadNumber(text, at, 2);
  if (!minute || !ReadLetter(text, at, ':')) return {};
  const auto second = ReadNumber(text, at, 2);
  if (!second || (separator != 'T' && separator != ' ')) return {};

  const std::string_view zone = text.substr(at);
  seconds offset{0};
  if (!zone.empty() && zone != "Z") {
    const char sign = zone.front();
    std::size_t zoneAt = 1;
    const auto offsetHours = ReadNumber(zone, zoneAt, 2);
    const bool colon = offsetHours && ReadLetter(zone, zoneAt, ':');
    const auto offsetMinutes = colon ? ReadNumber(zone, zoneAt, 2) : std::nullopt;
    if (!offsetMinutes || zoneAt != zone.size() || (sign != '+' && sign != '-')) return {};
    if (*offsetHours < 0 || *offsetHours > 23 || *offsetMinutes < 0 || *offsetMinutes > 59) {
      return {IsoTimeReading::kImpossible};
    }
    offset = (sign == '-' ? -1 : 1) * (hours(*offsetHours) + minutes(*offsetMinutes));
  }

  // Negative fields are refused before they become the unsigned month and day.
  if (*year < 1 || *month < 1 || *day < 1) return {IsoTimeReading::kImpossible};
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 59) {
    return {IsoTimeReading::kImpossible};
  }
  if (zone.empty()) {
    // The C library alone knows the local zone's rules (TZ on Linux, the
    // system's settings on Windows); mktime moves a time inside the
    // summer-time gap by an hour.
    std::tm fields = CalendarFields(*year, *month, *day, *hour, *minute, *second);
    const std::time_t local = std::mktime(&fields);
    if (fields.tm_hour != *hour || fields.tm_min != *minute || fields.tm_mday != *day) {
      return {IsoTimeReading::kImpossible};
    }
    return {IsoTimeReading::kRead, sys_seconds(seconds(local))};
  }
  const sys_seconds utc = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
  return {IsoTimeReading::kRead, utc};
}

}  // namespace fw
