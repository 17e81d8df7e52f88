#include "core/settings_file.h"

namespace fw {

// The 41 bytes the old program wrote, unchanged, so that a technician's
// existing habits (backups in C:\bak\, the device on COM1) still hold.
std::string_view DefaultSettingsBytes() { return "$Path\r\nC:\\bak\\\r\n$Port\r\nCOM1\r\n$Name\r\nFK1\r\n"; }

}  // namespace fw
