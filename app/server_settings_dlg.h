#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QThread>

#include "core/state.h"
#include "server/server_check.h"
#include "server/server_settings.h"
#include "server/server_settings_writer.h"

namespace Ui {
class ServerSettingsDlg;
}

namespace fw {

// "Servereinstellungen": the form that writes ferrowick.conf, offered on a
// first start (no ferrowick.conf anywhere) and from the main dialog's context
// menu. It checks the logins as `ferrowick server-check` does, on a thread of
// its own so the window keeps painting, and saves only what it can read back.
class ServerSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  // Whether the form offers the self-update account. The packaged program
  // never replaces itself (the package manager owns it), so it does not ask
  // for an account it would never use; values already in the file are kept.
  enum class UpdateAccount { kOffered, kHidden };

  // `current`: the settings in force, shown for editing (may be null).
  // `file`: where to save. `hiding`: a file the loader reads first.
  ServerSettingsDlg(const ServerSettings* current, std::filesystem::path file,
                    std::optional<HidingServerSettings> hiding, QWidget* parent = nullptr,
                    UpdateAccount updateAccount = kInstalledByPackage ? UpdateAccount::kHidden
                                                                      : UpdateAccount::kOffered);
  ~ServerSettingsDlg() override;

  const std::filesystem::path& File() const { return m_file; }
  bool IsChecking() const { return m_checkThread != nullptr; }

  // The check of the logins; the form reports the result in its status line.
  void OnCheck();
  // Validates, writes the file and closes the form with Accepted.
  void OnSave();

 signals:
  void CheckFinished();

 protected:
  void done(int result) override;

 private:
  // The form's values as settings, or nullopt after the status line has
  // said what is missing.
  std::optional<ServerSettings> Draft();
  void OnCheckDone(const std::vector<AccountCheck>& checks);
  void SetStatus(const std::string& text);
  void SetChecking(bool checking);
  // Below the key field: the id of each key it holds, or why it holds none.
  void ShowKeyIds();

  std::unique_ptr<Ui::ServerSettingsDlg> m_ui;
  std::filesystem::path m_file;
  QPointer<QThread> m_checkThread;
};

}  // namespace fw
