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
      return OnUpdate(context);
    case OperationKind::kEepBackup:
      return OnEepBackup(context);
    case OperationKind::kDropFiles:
      return OnDropFiles(context, request.file);
    case OperationKind::kSelfUpdate:
      return OnSelfUpdate(context);
  }
  return OperationOutcome::kFailed;
}

DialogServices StandardDialogServices() {
  DialogServices services;
  services.listPorts = ListSerialPorts;
  services.resolveProgramPath = ResolveProgramPath;
  services.removeUpdateLeftovers = RemoveSelfUpdateLeftovers;
  services.loadServerSettings = [] { return LoadServerSettings(std::nullopt); };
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
