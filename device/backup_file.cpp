#include "device/backup_file.h"


#include "core/text.h"
#include "device/protocol_codes.h"

namespace fw {

std::string BackupFileName(int index, std::span<const std::uint8_t> header) {
  // Offset 0 is the size code; the name is at most the 15 bytes behind it.
  std::string name;
  for (std::size_t offset = 1; offset < header.size() && offset <= protocol::kModuleNameSize; ++offset) {
    const auto byte = static_cast<char>(header[offset]);
    if (byte == '\0') break;
    name += (byte == '\\' || byte == '/' || byte == ':') ? '_' : byte;
  }
  return std::to_string(index) + "_" + Cp1252ToUtf8(name) + ".bin";
}

}  // namespace fw
