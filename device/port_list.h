#pragma once

#include <string>
#include <vector>

namespace fw {

struct SerialPortInfo {
  std::string path;         // e.g. /dev/ttyUSB0
  std::string description;  // USB maker, product and serial number where known
  std::string stableName;   // /dev/serial/by-id/... that points to `path`, if any
};

// The serial ports found on this machine, by libserialport's enumeration.
std::vector<SerialPortInfo> ListSerialPorts();

}  // namespace fw
