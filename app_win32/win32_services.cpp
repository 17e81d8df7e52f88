#include "app_win32/win32_services.h"

#include <windows.h>

#include <string>


namespace fw {
namespace {

// Starts the replaced program on its own, with no arguments, so that it
// outlives this process; it inherits the working folder (fk.ini) and the
// environment the self-update has marked.
bool StartDetached(const std::filesystem::path& program) {
  // The quotes keep a path with spaces together as one argument; CreateProcessW may write to this
  // buffer, so it must be a modifiable string.
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  // Closing the handles doesn't end the new process; it only stops this one from holding
  // references to it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

DialogServices StandardWin32DialogServices(const DialogStartOptions& options) {
  DialogServices services = StandardDialogServices(options);
  services.startProgram = StartDetached;
  services.serverSettingsPlace = [serverConfig = options.serverConfig] {
    return StandardServerSettingsPlace(serverConfig);
  };
  return services;
}

}  // namespace fw
