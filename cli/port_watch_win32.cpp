#include "cli/port_watch.h"

#include "core/messages.h"
#include "device/port_list.h"

namespace fw {

// Windows tells of no port as it comes: the list is asked for at every look.
PortSource SystemPorts() {
  return []() -> Result<std::vector<std::string>> {
    std::vector<std::string> ports;
    for (const SerialPortInfo& port : ListSerialPorts()) ports.push_back(port.path);
    return ports;
  };
}

std::string SystemPortsPlace() { return std::string(messages::kStationComPorts); }

}  // namespace fw
