#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "device/protocol_codes.h"

namespace fw {

using ImageHeader = std::array<std::uint8_t, protocol::kImageHeaderSize>;

// The 30 bytes that announce an image write:
//   0..2   framed length, most significant byte first
//   3..23  name in code page 1252, cut to 21 bytes, zero-filled
//   24..29 day, month, year - 1980, hour, minute, second of `fileTime` in
//          local time, each as its low 8 bits
// A `name` that is valid UTF-8 is converted to code page 1252; any other
// name (a server's single-byte file name) is taken byte for byte.
ImageHeader MakeImageHeader(std::uint32_t framedLength, std::string_view name,
                            std::chrono::system_clock::time_point fileTime);

}  // namespace fw
