#include "operations/module_file.h"

#include <system_error>

#include "core/file_io.h"
#include "core/text.h"
#include "core/messages.h"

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

std::string ModuleFileName(int index, std::string_view moduleName) {
  std::string name;
  for (const char c : moduleName) name += KeepsFileName(static_cast<std::uint8_t>(c)) ? c : '_';
  return std::to_string(index) + "_" + Cp1252ToUtf8(name) + ".bin";
}

Result<void> WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return WriteNewFileDurably(path, bytes);
}

Result<std::filesystem::path> WriteModuleFile(const std::filesystem::path& folder, int index,
                                              const ModuleMemory& module) {
  const std::filesystem::path path = folder / PathFromUtf8(ModuleFileName(index, module.name));
  if (auto written = WriteNewFile(path, module.data); !written) {
    return Fail(WithContext(written.error(), messages::ContextModule(index)));
  }
  return path;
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
