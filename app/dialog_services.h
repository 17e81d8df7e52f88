#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/settings_file.h"
#include "device/port_list.h"
#include "operations/operations.h"
#include "server/server_settings.h"
#include "server/server_settings_writer.h"

namespace fw {

class SerialPort;

enum class OperationKind { kUpdate, kEepBackup, kDropFiles, kSelfUpdate };

// One click or drop, as the worker thread receives it.
struct OperationRequest {
  OperationKind kind = OperationKind::kUpdate;
  std::filesystem::path file;  // the dropped file, for kDropFiles only
  std::string port{};          // the port the combo box showed at the click
};

// Runs one operation on the worker thread.
using OperationRunner = std::function<OperationOutcome(const OperationRequest&, OperationContext&)>;

// Where the server settings form saves ferrowick.conf, and what stands in the
// way of that file.
struct ServerSettingsPlace {
  std::filesystem::path file;
  // A file the loader reads first; the form says so.
  std::optional<HidingServerSettings> hiding;
  // Whether the loader finds any file at all; without one the dialog offers
  // the form as soon as it opens (a first start).
  bool anyFileFound = false;
};

// The global options of the command line that also hold for the dialog:
// `ferrowick --port P --settings F --server-config C` with no command.
struct DialogStartOptions {
  std::string port;                                       // empty: the port line of fk.ini
  std::filesystem::path settingsFile{kSettingsFileName};  // fk.ini
  std::filesystem::path serverConfig;                     // empty: the usual search
  std::filesystem::path traceFile;                        // empty: no trace
};

// What the dialog takes from the machine and the layers below. The program
// uses StandardDialogServices(); the dialog's tests put their own parts in,
// so that they see each call without a device, a server or a restart.
struct DialogServices {
  std::filesystem::path settingsFile{kSettingsFileName};
  // Preselected in the port box instead of the port line of fk.ini (--port).
  std::optional<std::string> portText;
  // A wire and server transcript of the operations (--trace); empty: none.
  std::filesystem::path traceFile;
  std::function<std::vector<SerialPortInfo>()> listPorts;
  // The running program's file, resolved once: after a self-update the
  // process's own link names a deleted file. An error skips the clean-up.
  std::function<Result<std::filesystem::path>()> resolveProgramPath;
  // Deletes what an earlier self-update left behind.
  std::function<void(const std::filesystem::path& programPath)> removeUpdateLeftovers;
  std::function<Result<ServerSettings>()> loadServerSettings;
  // Missing: the server settings form is not offered.
  std::function<ServerSettingsPlace()> serverSettingsPlace;
  std::function<std::unique_ptr<SerialPort>()> makePort;
  OperationRunner runOperation;
  // Starts the program file with no arguments; false when that failed.
  std::function<bool(const std::filesystem::path& program)> startProgram;
};

}  // namespace fw
