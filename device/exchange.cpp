#include "device/exchange.h"

#include <array>
#include <cstdio>
#include <string>

#include "core/messages.h"

namespace fw {

std::string ByteName(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

Result<void> ExpectReply(SerialLink& link, std::uint8_t command, std::uint8_t expected) {
  auto reply = link.ReadByte();
  if (!reply) {
    if (reply.error().code != ErrorCode::kTimeout) return Fail(reply.error());
    return Fail(ErrorCode::kProtocol, messages::DeviceDidNotAnswer(ByteName(command), ByteName(expected),
                                                                   link.byteTimeout().count()));
  }
  if (*reply != expected) {
    return Fail(ErrorCode::kProtocol, messages::DeviceAnsweredOther(ByteName(*reply), ByteName(command), ByteName(expected)));
  }
  return {};
}

Result<std::uint32_t> ReadLength24(SerialLink& link) {
  std::array<std::uint8_t, 3> bytes{};
  if (auto read = link.ReadExact(bytes); !read) return Fail(WithContext(read.error(), std::string(messages::kContextLength)));
  return (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
}

}  // namespace fw
