#include "device/identity.h"

#include <string_view>

#include "core/text.h"

namespace fw {
namespace {

std::string HexOf(const IdentityRecord& record, std::size_t offset, std::size_t count) {
  return HexUpper(std::string_view(reinterpret_cast<const char*>(record.data() + offset), count));
}

}  // namespace

DeviceIdentity DeriveIdentity(const IdentityRecord& record) {
  DeviceIdentity identity;
  identity.deviceFolder = HexOf(record, kRecordDeviceNumber, kDeviceNumberSize);
  identity.devicePassword = HexOf(record, kRecordPassword, kPasswordSize);
  identity.moduleCount = record[kRecordModuleCount];
  identity.firmwareVersion = record[kRecordFirmwareHigh] * 256 + record[kRecordFirmwareLow];
  return identity;
}

}  // namespace fw
