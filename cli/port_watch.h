#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"

namespace fw {

// The serial ports that stand at this moment, by the names a run opens.
using PortSource = std::function<Result<std::vector<std::string>>()>;

// The entries of `folder`, each as the path a run opens (folder/name): the
// links of /dev/serial/by-id, or a folder of links that stands in for it
// (tests, benches). A missing folder holds no port, as /dev/serial/by-id is
// missing while no USB adapter is plugged in.
PortSource FolderPorts(const std::filesystem::path& folder);

// Where this system shows its serial ports as they come and go: on Linux the
// /dev/serial/by-id links, whose names survive re-plugging; on Windows the
// COM ports, asked for anew at every look.
PortSource SystemPorts();
// How the station names that place to the user.
std::string SystemPortsPlace();

// Tells which ports came and went between two looks.
class PortWatch {
 public:
  struct Change {
    std::vector<std::string> appeared;
    std::vector<std::string> gone;
  };
  Change Look(const std::vector<std::string>& present);

 private:
  std::set<std::string> m_present;
};

}  // namespace fw
