#include "app/server_settings_dlg.h"

#include <QCloseEvent>
#include <QPushButton>

#include <memory>
#include <string>
#include <utility>

#include "app/app_icon.h"
#include "core/messages.h"
#include "server/keyring.h"
#include "ui_server_settings_dlg.h"

namespace fw {
namespace {

QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Names and the host lose stray blanks from copying; passwords and the key
// stay exactly as typed.
std::string Trimmed(const QLineEdit& edit) { return edit.text().trimmed().toStdString(); }
std::string Exact(const QLineEdit& edit) { return edit.text().toStdString(); }

}  // namespace

ServerSettingsDlg::ServerSettingsDlg(const ServerSettings* current, std::filesystem::path file,
                                     std::optional<HidingServerSettings> hiding, QWidget* parent,
                                     UpdateAccount updateAccount)
    : QDialog(parent), m_ui(std::make_unique<Ui::ServerSettingsDlg>()), m_file(std::move(file)) {
  m_ui->setupUi(this);
  m_ui->updateGroup->setVisible(updateAccount == UpdateAccount::kOffered);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowIcon(AppIcon());
  // Both dialogs' forms offer the same choices, from the catalogue.
  m_ui->tlsCombo->addItem(ToQString(std::string(messages::kServerFormTlsOff)));
  m_ui->tlsCombo->addItem(ToQString(std::string(messages::kServerFormTlsRequired)));

  if (current != nullptr) {
    m_ui->hostEdit->setText(ToQString(current->host));
    m_ui->portSpin->setValue(current->port);
    m_ui->tlsCombo->setCurrentIndex(current->tls == TlsMode::kRequired ? 1 : 0);
    m_ui->uploadUserEdit->setText(ToQString(current->uploadUser));
    m_ui->uploadPasswordEdit->setText(ToQString(current->uploadPassword));
    m_ui->updateUserEdit->setText(ToQString(current->updateUser));
    m_ui->updatePasswordEdit->setText(ToQString(current->updatePassword));
    m_ui->publicKeyEdit->setText(ToQString(current->updatePublicKey));
  }
  m_ui->targetLabel->setText(ToQString(messages::ServerSettingsTarget(m_file.string())));
  if (hiding) {
    const std::string path = hiding->path.string();
    m_ui->hidingLabel->setText(ToQString(hiding->reason == HidingServerSettings::Reason::kEnvironment
                                             ? messages::ServerSettingsHiddenByEnvironment(path)
                                             : messages::ServerSettingsHiddenByWorkingFolder(path)));
  }
  m_ui->hidingLabel->setVisible(hiding.has_value());

  // The ids are what a technician compares with the publisher's .pub files,
  // key by key; the base64 lines are too long to compare by eye.
  connect(m_ui->publicKeyEdit, &QLineEdit::textChanged, this, &ServerSettingsDlg::ShowKeyIds);
  ShowKeyIds();
  connect(m_ui->checkButton, &QPushButton::clicked, this, &ServerSettingsDlg::OnCheck);
  connect(m_ui->saveButton, &QPushButton::clicked, this, &ServerSettingsDlg::OnSave);
  connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

ServerSettingsDlg::~ServerSettingsDlg() {
  // done() refuses to close while a check runs, so this only waits when the
  // owner destroys the form outright.
  if (m_checkThread) m_checkThread->wait();
}

std::optional<ServerSettings> ServerSettingsDlg::Draft() {
  ServerSettings draft;
  draft.host = Trimmed(*m_ui->hostEdit);
  draft.port = m_ui->portSpin->value();
  draft.tls = m_ui->tlsCombo->currentIndex() == 1 ? TlsMode::kRequired : TlsMode::kOff;
  draft.uploadUser = Trimmed(*m_ui->uploadUserEdit);
  draft.uploadPassword = Exact(*m_ui->uploadPasswordEdit);
  draft.updateUser = Trimmed(*m_ui->updateUserEdit);
  draft.updatePassword = Exact(*m_ui->updatePasswordEdit);
  draft.updatePublicKey = m_ui->publicKeyEdit->text().trimmed().toStdString();

  if (const auto problem = ServerSettingsProblem(draft)) {
    SetStatus(*problem);
    return std::nullopt;
  }
  return draft;
}

void ServerSettingsDlg::OnCheck() {
  if (IsChecking()) return;
  auto draft = Draft();
  if (!draft) return;
  SetStatus(std::string(messages::kServerCheckRunning));
  SetChecking(true);
  // The logins block for up to the server's time-outs; the form keeps
  // painting meanwhile and takes the result when the thread has ended.
  auto checks = std::make_shared<std::vector<AccountCheck>>();
  m_checkThread = QThread::create([settings = std::move(*draft), checks] {
    *checks = CheckServerAccounts(settings, nullptr);
  });
  m_checkThread->setObjectName(QStringLiteral("server check"));
  connect(m_checkThread, &QThread::finished, this, [this, checks] {
    m_checkThread->deleteLater();
    m_checkThread = nullptr;
    SetChecking(false);
    OnCheckDone(*checks);
  });
  m_checkThread->start();
}

void ServerSettingsDlg::OnCheckDone(const std::vector<AccountCheck>& checks) {
  std::string failed;
  std::string details;
  for (const AccountCheck& check : checks) {
    details += "\n" + DescribeCheck(check);
    // An account the site does not have (no update account) was not tried.
    if (check.user.empty() || check.loginAccepted) continue;
    const std::string_view account = check.role == "update" ? messages::kAccountUpdate : messages::kAccountUpload;
    failed += (failed.empty() ? "" : "\n") + messages::ServerCheckLoginFailed(account, check.user);
  }
  SetStatus((failed.empty() ? std::string(messages::kServerCheckPassed) : failed) + details);
  emit CheckFinished();
}

void ServerSettingsDlg::OnSave() {
  if (IsChecking()) return;
  auto draft = Draft();
  if (!draft) return;
  if (auto written = WriteServerSettings(m_file, *draft); !written) {
    SetStatus(messages::ServerSettingsNotSaved(m_file.string(), written.error().message));
    return;
  }
  accept();
}

void ServerSettingsDlg::done(int result) {
  // The check's thread reports to this window; it closes once the check ends.
  if (IsChecking()) return;
  QDialog::done(result);
}

void ServerSettingsDlg::ShowKeyIds() {
  const std::string text = m_ui->publicKeyEdit->text().toStdString();
  auto keys = ParseKeyring(text);
  if (keys) {
    m_ui->keyIdsLabel->setText(ToQString(messages::ServerFormKeyIds(KeyIdsText(*keys), keys->size())));
  } else if (keys.error().code == ErrorCode::kConfigMissing) {
    m_ui->keyIdsLabel->clear();
  } else {
    m_ui->keyIdsLabel->setText(ToQString(messages::ServerFormKeysInvalid(keys.error().message)));
  }
}

void ServerSettingsDlg::SetStatus(const std::string& text) { m_ui->statusLabel->setText(ToQString(text)); }

void ServerSettingsDlg::SetChecking(bool checking) {
  m_ui->checkButton->setEnabled(!checking);
  m_ui->saveButton->setEnabled(!checking);
  m_ui->cancelButton->setEnabled(!checking);
  if (checking) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

}  // namespace fw
