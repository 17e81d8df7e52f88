#include "device/serial_port_posix.h"
#include "device/system_serial_port.h"

namespace fw {

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace fw
