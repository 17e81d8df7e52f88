#include "device/serial_port_win32.h"
#include "device/system_serial_port.h"

namespace fw {

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<Win32SerialPort>(); }

}  // namespace fw
