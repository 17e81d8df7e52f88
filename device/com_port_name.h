#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Windows port names. "COM1" to "COM9" open as they are, but COM10 and up
// only through the device namespace ("\\.\COM10"); the prefix works for the
// low numbers too, so every COM name gets it. Anything else (a name that
// already carries a namespace prefix, a path) is passed on unchanged.
std::string Win32DevicePath(std::string_view portName);

// The number of a "COMn" name (any letter case, n from 1 to 255), so that
// lists sort COM2 before COM10; none for other names.
std::optional<int> ComPortNumber(std::string_view portName);

}  // namespace fw
