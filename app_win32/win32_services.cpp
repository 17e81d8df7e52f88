/*
 * Turns the start options into the set of values and callables the dialog works with. Operation
 * requests pass through one dispatcher, which picks the operation by kind and hands its outcome
 * back. Starting the replaced program reports only whether the process could be created, not how
 * it fares.
 */
#include "app_win32/win32_services.h"

#include <windows.h>

#include <string>

#include "core/settings_file.h"
#include "device/port_list.h"
#include "device/system_serial_port.h"
#include "server/program_file.h"
#include "server/server_settings.h"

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

OperationOutcome RunStandardOperation(const OperationRequest& request, OperationContext& context) {
  switch (request.kind) {
    case OperationKind::kUpdate:
      return OnUpdate(context, request.port);
    case OperationKind::kEepBackup:
      return OnEepBackup(context, request.port);
    case OperationKind::kDropFiles:
      return OnDropFiles(context, request.port, request.file);
    case OperationKind::kSelfUpdate:
      return OnSelfUpdate(context);
  }
  // Reached only when the kind holds a value outside the cases above.
  return OperationOutcome::kFailed;
}

Win32DialogServices StandardWin32DialogServices(const Win32DialogStartOptions& options) {
  Win32DialogServices services;
  services.settingsFile =
      options.settingsFile.empty() ? std::filesystem::path(kSettingsFileName) : options.settingsFile;
  if (!options.port.empty()) services.portText = options.port;
  services.traceFile = options.traceFile;
  services.listPorts = ListSerialPorts;
  services.resolveProgramPath = ResolveProgramPath;
  services.removeUpdateLeftovers = RemoveSelfUpdateLeftovers;
  std::optional<std::filesystem::path> serverConfig;
  if (!options.serverConfig.empty()) serverConfig = options.serverConfig;
  // Captures the path by value, because the options reference may be gone when this is called.
  services.loadServerSettings = [serverConfig] { return LoadServerSettings(serverConfig); };
  services.makePort = MakeSystemSerialPort;
  services.runOperation = RunStandardOperation;
  services.startProgram = StartDetached;
  return services;
}

}  // namespace fw
