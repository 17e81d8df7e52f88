#include "device/com_port_name.h"

#include <cctype>

namespace fw {
namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr int kHighestComPort = 255;

}  // namespace

std::optional<int> ComPortNumber(std::string_view portName) {
  if (portName.size() < 4 || portName.size() > 6) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(portName[i])) != "COM"[i]) return std::nullopt;
  }
  // "COM01" is not the name of COM1 to Windows; a leading zero names nothing.
  if (portName[3] == '0') return std::nullopt;
  int number = 0;
  for (const char digit : portName.substr(3)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  if (number > kHighestComPort) return std::nullopt;
  return number;
}

std::string Win32DevicePath(std::string_view portName) {
  if (!ComPortNumber(portName)) return std::string(portName);
  return std::string(kDeviceNamespace) + std::string(portName);
}

}  // namespace fw
