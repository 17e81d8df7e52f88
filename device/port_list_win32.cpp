#include "device/port_list.h"

// windows.h first: the SetupAPI headers build on its types.
#include <windows.h>

// initguid.h makes devguid.h define the class GUID here instead of only
// declaring it; no import library carries it.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <string>

#include "core/wide_text.h"
#include "device/com_port_name.h"

namespace fw {
namespace {

constexpr int kHighestComPort = 255;

// Registry and SetupAPI strings may or may not end with their zero.
std::string Utf8Until0(const wchar_t* text, std::size_t capacity) {
  const auto length = static_cast<std::size_t>(std::find(text, text + capacity, L'\0') - text);
  return Utf8FromWide(std::wstring_view(text, length));
}

// The port name ("COM3") from the device's hardware key; empty when the
// device has none (a parallel port, a modem without a COM name).
std::string PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD type = 0;
  DWORD size = sizeof(name) - sizeof(wchar_t);
  const LSTATUS status = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return Utf8Until0(name, size / sizeof(wchar_t));
}

std::string FriendlyNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  wchar_t name[256] = {};
  DWORD type = 0;
  DWORD size = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(name),
                                           sizeof(name) - sizeof(wchar_t), &size) ||
      type != REG_SZ) {
    return {};
  }
  return Utf8Until0(name, size / sizeof(wchar_t));
}

// The ports Device Manager shows under "Ports (COM & LPT)", with the name
// it gives them ("USB Serial Port (COM3)").
std::vector<SerialPortInfo> PortsFromSetupApi() {
  std::vector<SerialPortInfo> found;
  const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    SerialPortInfo info;
    info.path = PortNameOf(devices, device);
    if (!ComPortNumber(info.path)) continue;  // LPT1 and the like
    info.description = FriendlyNameOf(devices, device);
    found.push_back(std::move(info));
  }
  ::SetupDiDestroyDeviceInfoList(devices);
  return found;
}

// Every COM name the object manager knows. It also finds ports no driver
// registered with SetupAPI: those of Wine (links in dosdevices) and of
// virtual port drivers that only create the name.
std::vector<SerialPortInfo> PortsFromDosDevices() {
  std::vector<SerialPortInfo> found;
  for (int number = 1; number <= kHighestComPort; ++number) {
    const std::wstring name = L"COM" + std::to_wstring(number);
    wchar_t target[512] = {};
    const DWORD length = ::QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(std::size(target)));
    if (length == 0) continue;
    SerialPortInfo info;
    info.path = "COM" + std::to_string(number);
    // The first of the zero-separated targets, such as "\Device\Serial0".
    info.description = Utf8Until0(target, length);
    found.push_back(std::move(info));
  }
  return found;
}

// Whether a COM name opens at all. Wine maps a port by a link in the
// prefix's dosdevices folder, which neither SetupAPI nor QueryDosDevice
// reports; only an open finds it. The open asks for no access, and a port
// that another program holds answers "access denied", which still means
// the port is there.
bool ComNameOpens(int number) {
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);
  const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
  }
  ::CloseHandle(handle);
  return true;
}

bool Listed(const std::vector<SerialPortInfo>& ports, int number) {
  return std::any_of(ports.begin(), ports.end(),
                     [&](const SerialPortInfo& port) { return ComPortNumber(port.path) == number; });
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() {
  std::vector<SerialPortInfo> ports = PortsFromSetupApi();
  for (SerialPortInfo& named : PortsFromDosDevices()) {
    if (!Listed(ports, ComPortNumber(named.path).value_or(0))) ports.push_back(std::move(named));
  }
  for (int number = 1; number <= kHighestComPort; ++number) {
    if (!Listed(ports, number) && ComNameOpens(number)) ports.push_back({"COM" + std::to_string(number), {}, {}});
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& left, const SerialPortInfo& right) {
    return ComPortNumber(left.path).value_or(0) < ComPortNumber(right.path).value_or(0);
  });
  return ports;
}

}  // namespace fw
