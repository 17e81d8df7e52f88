#pragma once

#include <QIcon>

namespace fw {

// The program's icon from the built-in resources, at 16, 32, 48 and 256
// pixels.
QIcon AppIcon();

}  // namespace fw
