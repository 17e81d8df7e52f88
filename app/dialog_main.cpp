#include "app/dialog_main.h"

#include <QApplication>

#include "app/app_icon.h"
#include "app/ferrowick_updater_dlg.h"
#include "app/standard_services.h"

namespace fw {

int RunDialog(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(AppIcon());
  // Ties the window to ferrowick.desktop, for the icon in task bars.
  QGuiApplication::setDesktopFileName(QStringLiteral("ferrowick"));
  CFerrowickUpdaterDlg dialog(StandardDialogServices());
  dialog.exec();
  return dialog.ExitCode();
}

}  // namespace fw
