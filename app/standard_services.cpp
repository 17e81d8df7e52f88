#include "app/standard_services.h"

#include <QProcess>
#include <QString>

#include "device/port_list.h"
#include "device/serial_port_posix.h"
#include "server/self_update.h"
#include "server/server_settings.h"

namespace fw {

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
  return OperationOutcome::kFailed;
}

ServerSettingsPlace StandardServerSettingsPlace(const std::filesystem::path& serverConfig) {
  ServerSettingsPlace place;
  std::error_code error;
  if (!serverConfig.empty()) {
    // A file named on purpose is the one the loader reads, and the one to
    // write: nothing comes before it.
    place.file = serverConfig;
    place.anyFileFound = std::filesystem::is_regular_file(serverConfig, error);
    return place;
  }
  place.file = UserServerSettingsPath();
  place.hiding = FindHidingServerSettings();
  // $FERROWICK_CONFIG naming a missing file hides the others but holds
  // nothing: that is a first start too, and the form says what is in the way.
  for (const std::filesystem::path& candidate :
       {place.hiding ? place.hiding->path : std::filesystem::path(), place.file,
        std::filesystem::path(kSystemServerSettingsFile)}) {
    if (!candidate.empty() && std::filesystem::is_regular_file(candidate, error)) place.anyFileFound = true;
  }
  return place;
}

DialogServices StandardDialogServices(const DialogStartOptions& options) {
  DialogServices services;
  services.settingsFile = options.settingsFile;
  if (!options.port.empty()) services.portText = options.port;
  services.traceFile = options.traceFile;
  services.listPorts = ListSerialPorts;
  services.resolveProgramPath = ResolveProgramPath;
  services.removeUpdateLeftovers = RemoveSelfUpdateLeftovers;
  std::optional<std::filesystem::path> serverConfig;
  if (!options.serverConfig.empty()) serverConfig = options.serverConfig;
  services.loadServerSettings = [serverConfig] { return LoadServerSettings(serverConfig); };
  services.serverSettingsPlace = [serverConfig = options.serverConfig] {
    return StandardServerSettingsPlace(serverConfig);
  };
  services.makePort = []() -> std::unique_ptr<SerialPort> { return std::make_unique<PosixSerialPort>(); };
  services.runOperation = RunStandardOperation;
  // Detached, so the new program outlives this one; it inherits the working
  // folder (fk.ini) and the environment the self-update has marked.
  services.startProgram = [](const std::filesystem::path& program) {
    return QProcess::startDetached(QString::fromStdString(program.string()), {});
  };
  return services;
}

}  // namespace fw
