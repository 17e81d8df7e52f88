#include "app_win32/win32_dialog.h"

#include <commctrl.h>
#include <winsock2.h>

#include "app_win32/resource_ids.h"
#include "app_win32/updater_dialog.h"
#include "app_win32/win32_services.h"
#include "core/messages.h"
#include "core/wide_text.h"

namespace fw {
namespace {

// Windows Sockets must be running before the first FTP exchange. Without
// them the dialog would only fail later, so the program ends at once with
// string 103.
bool StartSockets(HINSTANCE instance) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) == 0) {
    if (data.wVersion == MAKEWORD(2, 2)) return true;
    WSACleanup();
  }
  wchar_t text[256] = {};
  LoadStringW(instance, IDP_SOCKETS_INIT_FAILED, text, static_cast<int>(std::size(text)));
  MessageBoxW(nullptr, text, WideFromUtf8(messages::kProgramTitle).c_str(), MB_OK | MB_ICONWARNING);
  return false;
}

}  // namespace

int RunWin32Dialog(HINSTANCE instance, int showCommand, const DialogStartOptions& options) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  if (!StartSockets(instance)) return 1;
  int exitCode = 0;
  {
    CFerrowickUpdaterDlg dialog(instance, StandardWin32DialogServices(options));
    dialog.DoModal(showCommand);
    exitCode = dialog.ExitCode();
  }
  WSACleanup();
  return exitCode;
}

}  // namespace fw
