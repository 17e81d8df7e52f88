#include "core/settings_file.h"

namespace fw {

// A Linux machine has no drive C: and no COM1: the backups go below the
// working folder, and the port is the first USB adapter, the usual way an FK
// device is attached to a laptop.
std::string_view DefaultSettingsBytes() { return "$Path\r\nbak/\r\n$Port\r\n/dev/ttyUSB0\r\n$Name\r\nFK1\r\n"; }

}  // namespace fw
