#include <windows.h>

#include "app_win32/win32_dialog.h"
#include "core/text.h"
#include "win32/entry_hooks.h"

namespace fw {
int RunDialogWithoutCommand(const GlobalOptions& options) {
  Win32DialogStartOptions start;
  start.port = options.port;
  start.settingsFile = PathFromUtf8(options.settings);
  start.serverConfig = PathFromUtf8(options.serverConfig);
  start.traceFile = PathFromUtf8(options.trace);
  STARTUPINFOW startup{};
  ::GetStartupInfoW(&startup);
  const int showCommand = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
  return RunWin32Dialog(::GetModuleHandleW(nullptr), showCommand, start);
}

}  // namespace fw
