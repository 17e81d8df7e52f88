#pragma once

#include <memory>

#include "device/serial_port.h"

namespace fw {

// The platform's own serial port: termios on POSIX
// (system_serial_port_posix.cpp), the Win32 communications API on Windows
// (system_serial_port_win32.cpp). The front ends make their ports here.
std::unique_ptr<SerialPort> MakeSystemSerialPort();

}  // namespace fw
