#include "device/backup_file.h"

#include <system_error>

#include "core/file_io.h"
#include "core/text.h"
#include "device/protocol_codes.h"

namespace fw {
namespace {

// Path separators would move the file out of the backup folder; control
// bytes make names that shells, FTP servers and the upload's command line
// cannot carry (a line end ends the FTP command), so the module's file would
// be lost on the way.
bool KeepsFileName(std::uint8_t byte) {
  return byte >= 0x20 && byte != 0x7F && byte != '\\' && byte != '/' && byte != ':';
}

}  // namespace

std::string BackupFileName(int index, std::span<const std::uint8_t> header) {
  // Offset 0 is the size code; the name is at most the 15 bytes behind it.
  std::string name;
  for (std::size_t offset = 1; offset < header.size() && offset <= protocol::kModuleNameSize; ++offset) {
    const std::uint8_t byte = header[offset];
    if (byte == 0) break;
    name += KeepsFileName(byte) ? static_cast<char>(byte) : '_';
  }
  return std::to_string(index) + "_" + Cp1252ToUtf8(name) + ".bin";
}

Result<void> WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return WriteNewFileDurably(path, bytes);
}

std::size_t RemoveInterruptedBackupFiles(const std::filesystem::path& deviceFolder) {
  // Module files live one level down, in the stamp folders; a stamp folder
  // itself stays with the modules that were completed.
  std::size_t removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(deviceFolder, error)) {
    std::error_code typeError;
    if (entry.symlink_status(typeError).type() == std::filesystem::file_type::directory) {
      removed += RemoveDurableTemporaries(entry.path());
    }
  }
  return removed;
}

}  // namespace fw
