#include "device/port_list.h"

#include <libserialport.h>

#include <filesystem>
#include <system_error>

namespace fw {
namespace {

constexpr const char* kStableFolder = "/dev/serial/by-id";

std::string Text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

std::string Describe(const sp_port* port) {
  if (sp_get_port_transport(port) != SP_TRANSPORT_USB) return Text(sp_get_port_description(port));
  std::string description;
  for (const std::string& piece : {Text(sp_get_port_usb_manufacturer(port)), Text(sp_get_port_usb_product(port))}) {
    if (piece.empty()) continue;
    if (!description.empty()) description += ' ';
    description += piece;
  }
  if (const std::string serial = Text(sp_get_port_usb_serial(port)); !serial.empty()) {
    description += (description.empty() ? "serial " : ", serial ") + serial;
  }
  return description.empty() ? Text(sp_get_port_description(port)) : description;
}

// udev's by-id links survive re-plugging and a changed ttyUSB number, so
// they are the better value for fk.ini.
std::string StableNameFor(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return {};
  for (const auto& entry : std::filesystem::directory_iterator(kStableFolder, error)) {
    std::error_code linkError;
    if (!entry.is_symlink(linkError)) continue;
    if (std::filesystem::canonical(entry.path(), linkError) == target && !linkError) return entry.path().string();
  }
  return {};
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() {
  std::vector<SerialPortInfo> found;
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) return found;
  for (sp_port** port = ports; *port != nullptr; ++port) {
    SerialPortInfo info;
    info.path = Text(sp_get_port_name(*port));
    info.description = Describe(*port);
    if (sp_get_port_transport(*port) == SP_TRANSPORT_USB) {
      info.usbManufacturer = Text(sp_get_port_usb_manufacturer(*port));
      info.usbProduct = Text(sp_get_port_usb_product(*port));
      info.usbSerial = Text(sp_get_port_usb_serial(*port));
    }
    info.stableName = StableNameFor(info.path);
    found.push_back(std::move(info));
  }
  sp_free_port_list(ports);
  return found;
}

}  // namespace fw
