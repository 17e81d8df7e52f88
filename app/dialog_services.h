#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "core/settings_file.h"
#include "device/port_list.h"
#include "operations/operations.h"
#include "server/server_settings.h"

namespace fw {

class SerialPort;

enum class OperationKind { kUpdate, kEepBackup, kDropFiles, kSelfUpdate };

// One click or drop, as the worker thread receives it.
struct OperationRequest {
  OperationKind kind = OperationKind::kUpdate;
  std::filesystem::path file;  // the dropped file, for kDropFiles only
};

// Runs one operation on the worker thread.
using OperationRunner = std::function<OperationOutcome(const OperationRequest&, OperationContext&)>;

// What the dialog takes from the machine and the layers below. The program
// uses StandardDialogServices(); the dialog's tests put their own parts in,
// so that they see each call without a device, a server or a restart.
struct DialogServices {
  std::filesystem::path settingsFile{kSettingsFileName};
  std::function<std::vector<SerialPortInfo>()> listPorts;
  // The running program's file, resolved once: after a self-update the
  // process's own link names a deleted file. An error skips the clean-up.
  std::function<Result<std::filesystem::path>()> resolveProgramPath;
  // Deletes what an earlier self-update left behind.
  std::function<void(const std::filesystem::path& programPath)> removeUpdateLeftovers;
  std::function<Result<ServerSettings>()> loadServerSettings;
  std::function<std::unique_ptr<SerialPort>()> makePort;
  OperationRunner runOperation;
  // Starts the program file with no arguments; false when that failed.
  std::function<bool(const std::filesystem::path& program)> startProgram;
};

}  // namespace fw
