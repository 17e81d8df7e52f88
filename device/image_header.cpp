#include "device/image_header.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/text.h"

namespace fw {
namespace {

constexpr int kDeviceEpochYear = 1980;
constexpr int kLastHeaderYear = kDeviceEpochYear + 255;  // the year byte's largest value

// mktime of a local calendar time; every time zone in use names both ends
// of the header's span exactly once, so there is nothing to choose.
std::chrono::sys_seconds LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields = CalendarFields(year, month, day, hour, minute, second);
  return std::chrono::sys_seconds(std::chrono::seconds(std::mktime(&fields)));
}

// The name's bytes for the device. Names typed by the user and names from a
// UTF-8 server are text and go over in code page 1252. A name that is not
// UTF-8 is already the server's own single-byte name (a file stored under a
// 1252 name); converting it would put '?' where the device expects its
// bytes, so it goes over exactly as the server sent it.
std::string WireName(std::string_view name) {
  return IsValidUtf8(name) ? Utf8ToCp1252(name) : std::string(name);
}

}  // namespace

std::size_t ImageNameLength(std::string_view name) { return WireName(name).size(); }

ImageHeader MakeImageHeader(std::uint32_t framedLength, std::string_view name,
                            std::chrono::system_clock::time_point fileTime) {
  ImageHeader header{};
  header[0] = static_cast<std::uint8_t>(framedLength >> 16);
  header[1] = static_cast<std::uint8_t>(framedLength >> 8);
  header[2] = static_cast<std::uint8_t>(framedLength);

  const std::string wireName = WireName(name);
  std::copy_n(wireName.begin(), std::min<std::size_t>(wireName.size(), protocol::kImageNameSize), header.begin() + 3);

  // Whole seconds, rounded down, as the header counts them.
  const std::time_t seconds =
      NearestImageHeaderTime(std::chrono::floor<std::chrono::seconds>(fileTime)).time_since_epoch().count();
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) {
    header[24] = static_cast<std::uint8_t>(local.tm_mday);
    header[25] = static_cast<std::uint8_t>(local.tm_mon + 1);
    header[26] = static_cast<std::uint8_t>(local.tm_year + 1900 - kDeviceEpochYear);
    header[27] = static_cast<std::uint8_t>(local.tm_hour);
    header[28] = static_cast<std::uint8_t>(local.tm_min);
    header[29] = static_cast<std::uint8_t>(local.tm_sec);
  }
  return header;
}

std::chrono::sys_seconds EarliestImageHeaderTime() { return LocalTime(kDeviceEpochYear, 1, 1, 0, 0, 0); }

std::chrono::sys_seconds LatestImageHeaderTime() { return LocalTime(kLastHeaderYear, 12, 31, 23, 59, 59); }

HeaderTimeFit FitImageHeaderTime(std::chrono::sys_seconds time) {
  if (time < EarliestImageHeaderTime()) return HeaderTimeFit::kTooEarly;
  if (time > LatestImageHeaderTime()) return HeaderTimeFit::kTooLate;
  return HeaderTimeFit::kFits;
}

std::chrono::sys_seconds NearestImageHeaderTime(std::chrono::sys_seconds time) {
  switch (FitImageHeaderTime(time)) {
    case HeaderTimeFit::kTooEarly: return EarliestImageHeaderTime();
    case HeaderTimeFit::kTooLate: return LatestImageHeaderTime();
    case HeaderTimeFit::kFits: break;
  }
  return time;
}

std::string ShowLocalTime(std::chrono::sys_seconds time) {
  const std::time_t seconds = time.time_since_epoch().count();
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::to_string(seconds) + " s";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace fw
