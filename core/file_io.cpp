/*
 * Recognises the temporaries of durable writes by their names and deletes them from a folder. It
 * does not ask whether a write is still using one, so the removal belongs before writes into that
 * folder begin.
 */
#include "core/file_io.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

bool IsDurableTemporaryName(std::string_view name, std::string_view finalName) {
  // The parts around the final name take 1 + 7 + 6 = 14 characters. ".fk.ini.fwtmp-aB3xY9" has 20,
  // which leaves 6 for "fk.ini".
  const std::size_t fixed = 1 + kTemporaryMarker.size() + kTemporaryUniqueLength;
  if (name.size() <= fixed || name.front() != '.') return false;
  const std::string_view unique = name.substr(name.size() - kTemporaryUniqueLength);
  const bool uniqueOk = std::all_of(unique.begin(), unique.end(),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  if (!uniqueOk) return false;
  if (name.substr(name.size() - kTemporaryUniqueLength - kTemporaryMarker.size(), kTemporaryMarker.size()) != kTemporaryMarker) {
    return false;
  }
  const std::string_view base = name.substr(1, name.size() - fixed);
  return finalName.empty() || base == finalName;
}

std::size_t RemoveDurableTemporaries(const fs::path& folder, std::string_view finalName) {
  std::error_code error;
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    // symlink_status does not follow links, so a link with a matching name stays.
    if (!IsDurableTemporaryName(name, finalName) || entry.symlink_status(typeError).type() != fs::file_type::regular) {
      continue;
    }
    std::error_code removeError;
    if (fs::remove(entry.path(), removeError)) ++removed;
  }
  return removed;
}

}  // namespace fw
