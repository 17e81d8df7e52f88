#include "app/standard_services.h"

#include <QProcess>
#include <QString>

#include "core/text.h"

namespace fw {

DialogServices StandardQtDialogServices(const DialogStartOptions& options) {
  DialogServices services = StandardDialogServices(options);
  services.serverSettingsPlace = [serverConfig = options.serverConfig] {
    return StandardServerSettingsPlace(serverConfig);
  };
  // Detached, so the new program outlives this one; it inherits the working
  // folder (fk.ini) and the environment the self-update has marked.
  services.startProgram = [](const std::filesystem::path& program) {
    return QProcess::startDetached(QString::fromStdString(PathText(program)), {});
  };
  return services;
}

}  // namespace fw
