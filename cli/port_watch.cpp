#include "cli/port_watch.h"

#include <algorithm>
#include <system_error>

#include "core/messages.h"
#include "core/text.h"

namespace fw {

PortSource FolderPorts(const std::filesystem::path& folder) {
  return [folder]() -> Result<std::vector<std::string>> {
    std::vector<std::string> ports;
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return ports;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
      return Fail(ErrorCode::kIoError,
                  messages::StationWatchFolderUnreadable(PathText(folder), messages::SystemReason(error.value())));
    }
    for (const auto& entry : entries) {
      const std::string name = PathText(entry.path().filename());
      // Hidden names are a tool's own (a link being made under a temporary name).
      if (name.empty() || name[0] == '.') continue;
      ports.push_back(PathText(entry.path()));
    }
    std::sort(ports.begin(), ports.end());
    return ports;
  };
}

PortWatch::Change PortWatch::Look(const std::vector<std::string>& present) {
  const std::set<std::string> now(present.begin(), present.end());
  Change change;
  for (const std::string& port : now) {
    if (!m_present.contains(port)) change.appeared.push_back(port);
  }
  for (const std::string& port : m_present) {
    if (!now.contains(port)) change.gone.push_back(port);
  }
  m_present = now;
  return change;
}

}  // namespace fw
