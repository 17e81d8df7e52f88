#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/protocol_codes.h"

namespace fw {

// The 22 bytes the device sends after 0xCF, in order of arrival.
using IdentityRecord = std::array<std::uint8_t, protocol::kIdentityRecordSize>;

// Field offsets in the identity record; the bytes not named here are not
// used by the host.
inline constexpr std::size_t kRecordDeviceNumber = 5;   // 5 bytes: the device number
inline constexpr std::size_t kDeviceNumberSize = 5;
inline constexpr std::size_t kRecordModuleCount = 10;   // 1 byte
inline constexpr std::size_t kRecordFirmwareHigh = 12;  // firmware version, high byte
inline constexpr std::size_t kRecordFirmwareLow = 13;   // firmware version, low byte
inline constexpr std::size_t kRecordPassword = 15;      // 6 bytes: the firmware account's password
inline constexpr std::size_t kPasswordSize = 6;

// What the host keeps of an identity record.
struct DeviceIdentity {
  std::string deviceFolder;    // bytes 5..9 as 10 upper-case hex digits: server folder and account name
  std::string devicePassword;  // bytes 15..20 as 12 upper-case hex digits; never shown or logged
  int moduleCount = 0;         // byte 10
  int firmwareVersion = 0;     // byte 12 * 256 + byte 13
};

DeviceIdentity DeriveIdentity(const IdentityRecord& record);

}  // namespace fw
