#include "app/dialog_main.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

#include "app/app_icon.h"
#include "app/ferrowick_updater_dlg.h"
#include "app/standard_services.h"
#include "core/messages.h"

namespace fw {
namespace {

// Without a display Qt aborts with a core dump; a service bench reached over
// ssh deserves a hint instead.
bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int RunDialog(int argc, char** argv, const DialogStartOptions& options) {
  if (!DisplayAvailable()) {
    std::cerr << messages::NoDisplay(argv[0]) << '\n';
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setWindowIcon(AppIcon());
  // Ties the window to ferrowick.desktop, for the icon in task bars.
  QGuiApplication::setDesktopFileName(QStringLiteral("ferrowick"));
  CFerrowickUpdaterDlg dialog(StandardQtDialogServices(options));
  dialog.exec();
  return dialog.ExitCode();
}

}  // namespace fw
