#pragma once

#include <string>
#include <vector>

namespace fw {

struct SerialPortInfo {
  std::string path;         // e.g. /dev/ttyUSB0
  std::string description;  // USB maker, product and serial number where known
  std::string stableName;   // /dev/serial/by-id/... that points to `path`, if any
  // What a USB adapter says of itself; empty for other ports and where the
  // system does not tell.
  std::string usbManufacturer{};
  std::string usbProduct{};
  std::string usbSerial{};
};

// The serial ports found on this machine: by libserialport's enumeration on
// Linux; on Windows the COM ports with Device Manager's names (SetupAPI),
// then the COM names only the object manager or an open knows (Wine's
// mapped ports among them), sorted by number.
std::vector<SerialPortInfo> ListSerialPorts();

}  // namespace fw
