#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_win32/operation_bridge.h"
#include "app_win32/win32_dialog.h"
#include "core/result.h"
#include "device/port_list.h"
#include "server/server_settings.h"

namespace fw {

class SerialPort;

// What the dialog takes from the machine and the layers below, so that the
// dialog code holds no knowledge of where each part comes from.
struct Win32DialogServices {
  std::filesystem::path settingsFile;
  // Preselected in the port box instead of the port line of fk.ini (--port).
  std::optional<std::string> portText;
  // A wire and server transcript of the operations (--trace); empty: none.
  std::filesystem::path traceFile;
  std::function<std::vector<SerialPortInfo>()> listPorts;
  // The running program's file; an error skips the start-up clean-up.
  std::function<Result<std::filesystem::path>()> resolveProgramPath;
  // Deletes what an earlier self-update left behind.
  std::function<void(const std::filesystem::path& programPath)> removeUpdateLeftovers;
  std::function<Result<ServerSettings>()> loadServerSettings;
  std::function<std::unique_ptr<SerialPort>()> makePort;
  OperationRunner runOperation;
  // Starts the program file with no arguments; false when that failed.
  std::function<bool(const std::filesystem::path& program)> startProgram;
};

// The parts the program uses: the machine's COM ports, the Win32 port,
// fk.ini and ferrowick.conf as the options name them, the real operations.
Win32DialogServices StandardWin32DialogServices(const Win32DialogStartOptions& options);

// Runs the operation the request names.
OperationOutcome RunStandardOperation(const OperationRequest& request, OperationContext& context);

}  // namespace fw
