#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/protocol_codes.h"

namespace fw {

using ImageHeader = std::array<std::uint8_t, protocol::kImageHeaderSize>;

// The 30 bytes that announce an image write:
//   0..2   framed length, most significant byte first
//   3..23  name in code page 1252, cut to 21 bytes, zero-filled
//   24..29 day, month, year - 1980, hour, minute, second of `fileTime` in
//          local time, brought into the span below first
// A `name` that is valid UTF-8 is converted to code page 1252; any other
// name (a server's single-byte file name) is taken byte for byte.
ImageHeader MakeImageHeader(std::uint32_t framedLength, std::string_view name,
                            std::chrono::system_clock::time_point fileTime);

// The length `name` has in the header before it is cut: its bytes in code
// page 1252, one per character of a UTF-8 name; the header holds
// protocol::kImageNameSize of them.
std::size_t ImageNameLength(std::string_view name);

// The header keeps the year as one byte past 1980, so it holds the local
// times from 1980-01-01 00:00:00 to 2235-12-31 23:59:59; a time outside
// would reach the device as another year. Callers refuse a time the user
// gave outside that span and bring a server's time to its nearest end;
// MakeImageHeader does the latter for any time still outside. Whole
// seconds, so that a file time centuries away cannot overflow the clock.
enum class HeaderTimeFit { kFits, kTooEarly, kTooLate };
HeaderTimeFit FitImageHeaderTime(std::chrono::sys_seconds time);
// The time itself when it fits, else the first or the last second the
// header holds.
std::chrono::sys_seconds NearestImageHeaderTime(std::chrono::sys_seconds time);
// The first and last second the header holds, in the current time zone.
std::chrono::sys_seconds EarliestImageHeaderTime();
std::chrono::sys_seconds LatestImageHeaderTime();
// "2009-03-07 14:05:09", local time, for messages.
std::string ShowLocalTime(std::chrono::sys_seconds time);

}  // namespace fw
