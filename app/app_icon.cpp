#include "app/app_icon.h"

// The resources sit in a static library; naming their initialiser keeps the
// linker from dropping them. The macro must stand outside any namespace.
static void InitialiseResources() { Q_INIT_RESOURCE(ferrowick); }

namespace fw {

QIcon AppIcon() {
  InitialiseResources();
  QIcon icon;
  for (const int size : {16, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/ferrowick/ferrowick-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace fw
