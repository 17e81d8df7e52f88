#pragma once

#include <cstdint>

#include "core/result.h"
#include "device/serial_link.h"

namespace fw {

// Steps the device commands share.

// Reads the one reply byte that follows `command`. A time-out or another
// byte is kProtocol saying which; a port that went away stays kPortIoFailed.
Result<void> ExpectReply(SerialLink& link, std::uint8_t command, std::uint8_t expected);

// A 24-bit length, most significant byte first.
Result<std::uint32_t> ReadLength24(SerialLink& link);

// Two hex digits with the 0x prefix, for messages.
std::string ByteName(std::uint8_t value);

}  // namespace fw
