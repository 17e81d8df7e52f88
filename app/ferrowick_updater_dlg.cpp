#include "app/ferrowick_updater_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <iostream>
#include <iterator>
#include <utility>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/operation_worker.h"
#include "app/port_choice.h"
#include "app/server_settings_dlg.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "core/settings_file.h"
#include "device/serial_port.h"
#include "ui_ferrowick_updater_dlg.h"

namespace fw {
namespace {

QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The first dropped item, when it is a file on this machine.
std::optional<std::filesystem::path> FirstLocalFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return std::nullopt;
  const QByteArray local = urls.first().toLocalFile().toUtf8();
  if (local.isEmpty()) return std::nullopt;
  return std::filesystem::path(local.toStdString());
}

// Input that would start something or change a control. Painting, timers
// and window management pass, so a running operation keeps the dialog drawn.
bool IsInputEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

}  // namespace

CFerrowickUpdaterDlg::CFerrowickUpdaterDlg(DialogServices services, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CFerrowickUpdaterDlg>()),
      m_session(std::make_unique<DialogSession>(std::move(services))) {
  m_ui->setupUi(this);
  m_progress = m_ui->progressBar;
  m_portCombo = m_ui->portCombo;
  m_uploadCheck = m_ui->uploadCheck;
  m_eraseButton = m_ui->eraseButton;
  m_dropRawCheck = m_ui->dropRawCheck;
  m_readBackCheck = m_ui->readBackCheck;
  m_updateZrButton = m_ui->updateZrButton;
  m_backupButton = m_ui->backupButton;
  m_backupPathEdit = m_ui->backupPathEdit;
  m_deleteCheck = m_ui->deleteCheck;

  // A fixed frame with a minimise box and no maximise box.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(AppIcon());
  ApplyDialogUnits(*this);

  // No control is a default button: Enter ends the dialog unless a button
  // has the focus, and then it presses that button.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  // The port is picked from the list or typed; the typed text is used as it
  // stands, never completed or added to the list.
  m_portCombo->setCompleter(nullptr);
  // Dropped files go to the dialog wherever they land, as with the old
  // window's accept-files style; the text fields do not take them as text.
  m_portCombo->setAcceptDrops(false);
  if (QLineEdit* edit = m_portCombo->lineEdit()) edit->setAcceptDrops(false);
  m_backupPathEdit->setAcceptDrops(false);

  // Linux has no system menu a program can extend, so the About command is
  // the dialog's context menu entry and F1.
  addAction(m_ui->aboutAction);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(m_ui->aboutAction, &QAction::triggered, this, &CFerrowickUpdaterDlg::OnAbout);
  // The server settings form is the way into a first start; without a place
  // to save it is not offered.
  if (m_session->OffersServerSettingsForm()) addAction(m_ui->serverSettingsAction);
  connect(m_ui->serverSettingsAction, &QAction::triggered, this, &CFerrowickUpdaterDlg::OnServerSettings);

  connect(m_ui->updateButton, &QPushButton::clicked, this, &CFerrowickUpdaterDlg::OnUpdate);
  connect(m_backupButton, &QPushButton::clicked, this, &CFerrowickUpdaterDlg::OnEepBackup);
  connect(m_ui->selfUpdateButton, &QPushButton::clicked, this, &CFerrowickUpdaterDlg::OnSelfUpdate);
  connect(m_updateZrButton, &QPushButton::clicked, this, &CFerrowickUpdaterDlg::OnNoAction);
  connect(m_eraseButton, &QPushButton::clicked, this, &CFerrowickUpdaterDlg::OnNoAction);
  connect(m_ui->cleanUpButton, &QPushButton::clicked, this, &CFerrowickUpdaterDlg::OnNoAction);
  connect(m_backupPathEdit, &QLineEdit::textChanged, this, &CFerrowickUpdaterDlg::OnNoAction);
  connect(m_uploadCheck, &QCheckBox::clicked, this, &CFerrowickUpdaterDlg::OnToggleUpload);
  connect(m_dropRawCheck, &QCheckBox::clicked, this, &CFerrowickUpdaterDlg::OnToggleDropRaw);
  connect(m_readBackCheck, &QCheckBox::clicked, this, &CFerrowickUpdaterDlg::OnToggleReadBack);
  connect(m_deleteCheck, &QCheckBox::clicked, this, &CFerrowickUpdaterDlg::OnToggleDeleteInDevice);

  qApp->installEventFilter(this);
  OnInitDialog();
  StartWorker();
}

CFerrowickUpdaterDlg::~CFerrowickUpdaterDlg() {
  qApp->removeEventFilter(this);
  m_workerThread.quit();
  m_workerThread.wait();
}

QAction* CFerrowickUpdaterDlg::AboutAction() const { return m_ui->aboutAction; }
QAction* CFerrowickUpdaterDlg::ServerSettingsAction() const { return m_ui->serverSettingsAction; }

void CFerrowickUpdaterDlg::OnInitDialog() {
  const DialogStart start = m_session->Start();
  FillPortList(start.ports);
  ShowPortText(ToQString(start.portText));
  m_backupPathEdit->setText(ToQString(start.backupPathText));
  if (!start.settingsProblem.empty()) {
    // Shown once the dialog is on the screen, so the box stands over it.
    QTimer::singleShot(0, this, [this, problem = ToQString(start.settingsProblem)] {
      ShowMessageBox(problem, MessageKind::kFailure);
    });
  }
  m_messageCaption = ToQString(start.messageCaption);
  m_windowTitle = windowTitle();
  ShowOutboxCount(start.outboxWaiting);
  ShowServiceControls(start.serviceControlsVisible);
  ShowOptions(m_session->State().options);
  if (start.offerServerSettingsForm) QTimer::singleShot(0, this, &CFerrowickUpdaterDlg::OnServerSettings);
  m_portCombo->setFocus();
}

void CFerrowickUpdaterDlg::OnServerSettings() {
  // The worker reads the settings while an operation runs.
  if (m_busy || !m_session->OffersServerSettingsForm()) return;
  ServerSettingsPlace place = m_session->SettingsPlace();
  const std::optional<ServerSettings>& server = m_session->Server();
  ServerSettingsDlg form(server ? &*server : nullptr, place.file, place.hiding, this);
  if (form.exec() != QDialog::Accepted) return;
  if (const auto problem = m_session->ServerSettingsSaved()) ShowMessageBox(ToQString(*problem), MessageKind::kFailure);
}

void CFerrowickUpdaterDlg::FillPortList(std::vector<SerialPortInfo> ports) {
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return PortListLess(a.path, b.path);
  });
  m_portCombo->clear();
  for (const SerialPortInfo& port : ports) {
    m_portCombo->addItem(ToQString(port.path));
    QString tip = ToQString(port.description);
    if (!port.stableName.empty()) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + ToQString(port.stableName);
    if (!tip.isEmpty()) m_portCombo->setItemData(m_portCombo->count() - 1, tip, Qt::ToolTipRole);
  }
}

void CFerrowickUpdaterDlg::ShowPortText(const QString& portText) {
  QStringList entries;
  for (int i = 0; i < m_portCombo->count(); ++i) entries << m_portCombo->itemText(i);
  const int index = FirstEntryBeginningWith(entries, portText);
  if (index >= 0) {
    m_portCombo->setCurrentIndex(index);
  } else {
    m_portCombo->setCurrentIndex(-1);
    m_portCombo->setEditText(portText);
  }
}

void CFerrowickUpdaterDlg::ShowServiceControls(bool show) {
  m_eraseButton->setVisible(show);
  m_dropRawCheck->setVisible(show);
  m_readBackCheck->setVisible(show);
  // It lies on the Update button and must stay above it.
  m_readBackCheck->raise();
}

void CFerrowickUpdaterDlg::StartWorker() {
  std::unique_ptr<SerialPort> port = m_session->MakePort();
  if (!port) return;
  m_worker = new OperationWorker(
      *m_session, std::move(port), this, [this](const QString& text, MessageKind kind) { ShowMessageBox(text, kind); },
      [this](const QString& question) { return AskQuestion(question); });
  m_worker->moveToThread(&m_workerThread);
  connect(&m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
  connect(m_worker, &OperationWorker::ProgressRangeChanged, this, &CFerrowickUpdaterDlg::OnProgressRange);
  connect(m_worker, &OperationWorker::ProgressPositionChanged, this, &CFerrowickUpdaterDlg::OnProgressPosition);
  connect(m_worker, &OperationWorker::Finished, this, &CFerrowickUpdaterDlg::OnOperationFinished);
  connect(m_worker, &OperationWorker::StageChanged, this, &CFerrowickUpdaterDlg::OnStageChanged);
  m_workerThread.setObjectName(QStringLiteral("operations"));
  m_workerThread.start();
}

void CFerrowickUpdaterDlg::StartOperation(OperationKind kind, const std::filesystem::path& file) {
  if (m_busy || m_worker == nullptr) return;
  // The port is the text the combo box shows at the click, typed or picked.
  OperationRequest request{kind, m_portCombo->currentText().toStdString(), file};
  // A stop asked for during an earlier operation must not end this one.
  OperationCancel().Reset();
  m_stage.clear();
  m_stageItem = 0;
  m_stopPending.clear();
  SetBusy(true);
  emit OperationStarted();
  QMetaObject::invokeMethod(m_worker, [worker = m_worker, request = std::move(request)] { worker->Run(request); },
                            Qt::QueuedConnection);
}

void CFerrowickUpdaterDlg::OnUpdate() { StartOperation(OperationKind::kUpdate); }
void CFerrowickUpdaterDlg::OnEepBackup() { StartOperation(OperationKind::kEepBackup); }
void CFerrowickUpdaterDlg::OnSelfUpdate() { StartOperation(OperationKind::kSelfUpdate); }
void CFerrowickUpdaterDlg::OnDropFiles(const std::filesystem::path& file) {
  StartOperation(OperationKind::kDropFiles, file);
}

void CFerrowickUpdaterDlg::ShowOptions(const DialogOptions& options) {
  const std::pair<DialogOption, QCheckBox*> boxes[] = {{DialogOption::kUploadAfterBackup, m_uploadCheck},
                                                       {DialogOption::kDropRaw, m_dropRawCheck},
                                                       {DialogOption::kDeleteInDevice, m_deleteCheck},
                                                       {DialogOption::kReadBackAfterDrop, m_readBackCheck}};
  static_assert(std::size(boxes) == kDialogOptionCount, "a check box for every option");
  for (const auto& [option, box] : boxes) box->setChecked(options[option]);
}

// The check box has already changed when its handler runs; it shows the
// flag the session flipped.
void CFerrowickUpdaterDlg::OnToggleUpload() {
  m_uploadCheck->setChecked(m_session->Toggle(DialogOption::kUploadAfterBackup));
}

void CFerrowickUpdaterDlg::OnToggleDropRaw() { m_dropRawCheck->setChecked(m_session->Toggle(DialogOption::kDropRaw)); }

void CFerrowickUpdaterDlg::OnToggleReadBack() {
  m_readBackCheck->setChecked(m_session->Toggle(DialogOption::kReadBackAfterDrop));
}

void CFerrowickUpdaterDlg::OnToggleDeleteInDevice() {
  m_deleteCheck->setChecked(m_session->Toggle(DialogOption::kDeleteInDevice));
}

void CFerrowickUpdaterDlg::OnAbout() {
  if (m_busy) return;
  CAboutDlg about(this);
  about.exec();
}

void CFerrowickUpdaterDlg::OnProgressRange(qulonglong totalBytes) {
  // The bar counts in int; a larger transfer is shown in steps of the
  // smallest divisor that fits.
  m_progressDivisor = totalBytes / static_cast<qulonglong>(INT_MAX) + 1;
  if (totalBytes == 0) {
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    return;
  }
  m_progress->setRange(0, static_cast<int>(totalBytes / m_progressDivisor));
  m_progress->setValue(0);
}

void CFerrowickUpdaterDlg::OnProgressPosition(qulonglong doneBytes) {
  const auto value = static_cast<int>(std::min<qulonglong>(doneBytes / m_progressDivisor, INT_MAX));
  m_progress->setValue(std::min(value, m_progress->maximum()));
}

void CFerrowickUpdaterDlg::OnStageChanged(const QString& stage, int item) {
  m_stage = stage.toStdString();
  m_stageItem = item;
}

void CFerrowickUpdaterDlg::OnOperationFinished(OperationOutcome outcome) {
  SetBusy(false);
  m_stopPending.clear();
  const OperationEnd end = m_session->Finish(outcome);
  ShowOptions(end.options);
  ShowOutboxCount(end.outboxWaiting);
  emit OperationFinished(outcome);
  if (end.message) ShowMessageBox(ToQString(*end.message), end.messageKind);
  if (!end.closeWithExitCode) return;
  m_exitCode = *end.closeWithExitCode;
  done(QDialog::Rejected);
}

void CFerrowickUpdaterDlg::ShowMessageBox(const QString& text, MessageKind kind) {
  (void)kind;  // the old program showed every message with the same icon
  QMessageBox box(QMessageBox::Warning, m_messageCaption, text, QMessageBox::Ok, this);
  box.exec();
}

bool CFerrowickUpdaterDlg::AskQuestion(const QString& question) {
  QMessageBox box(QMessageBox::Question, m_messageCaption, question, QMessageBox::Yes | QMessageBox::No, this);
  // The buttons speak German whatever translations Qt finds.
  box.button(QMessageBox::Yes)->setText(ToQString(std::string(messages::kAnswerYes)));
  box.button(QMessageBox::No)->setText(ToQString(std::string(messages::kAnswerNo)));
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void CFerrowickUpdaterDlg::ShowOutboxCount(std::size_t waiting) {
  setWindowTitle(waiting == 0 ? m_windowTitle
                              : ToQString(messages::OutboxTitle(m_windowTitle.toStdString(), waiting)));
}

void CFerrowickUpdaterDlg::SetBusy(bool busy) {
  m_busy = busy;
  m_ui->aboutAction->setEnabled(!busy);
  m_ui->serverSettingsAction->setEnabled(!busy);
  if (busy) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

void CFerrowickUpdaterDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      accept();
    }
    return;
  }
  if (event->key() == Qt::Key_Escape && m_busy) {
    AskToStopOperation();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CFerrowickUpdaterDlg::closeEvent(QCloseEvent* event) {
  // An operation holds the device; it ends before the program does. The
  // user may ask it to stop at its next safe point, and close afterwards.
  if (m_busy) {
    event->ignore();
    AskToStopOperation();
    return;
  }
  QDialog::closeEvent(event);
}

void CFerrowickUpdaterDlg::AskToStopOperation() {
  // Asked already: the stop waits for the exchange in flight, and a second
  // close says so instead of seeming to be ignored.
  if (OperationCancel().IsRequested()) {
    if (!m_stopPending.empty()) ShowMessageBox(ToQString(m_stopPending), MessageKind::kSuccess);
    return;
  }
  QMessageBox box(QMessageBox::Question, m_messageCaption, ToQString(std::string(messages::kCancelQuestion)),
                  QMessageBox::NoButton, this);
  QPushButton* yes = box.addButton(ToQString(std::string(messages::kAnswerYes)), QMessageBox::YesRole);
  QPushButton* no = box.addButton(ToQString(std::string(messages::kAnswerNo)), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // The operation may have ended while the question was open.
  if (box.clickedButton() != yes || !m_busy) return;
  OperationCancel().Request();
  // A module is read to its end, which may take half a minute: the title
  // says what the stop waits for until the operation has ended.
  m_stopPending = messages::StopPending(m_stage, m_stageItem);
  setWindowTitle(ToQString(messages::StopPendingTitle(windowTitle().toStdString(), m_stopPending)));
}

void CFerrowickUpdaterDlg::done(int result) {
  if (m_busy) return;
  QDialog::done(result);
}

void CFerrowickUpdaterDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!m_busy && FirstLocalFile(event->mimeData())) event->acceptProposedAction();
}

void CFerrowickUpdaterDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (!m_busy && FirstLocalFile(event->mimeData())) event->acceptProposedAction();
}

void CFerrowickUpdaterDlg::dropEvent(QDropEvent* event) {
  const auto file = FirstLocalFile(event->mimeData());
  if (m_busy || !file) return;
  event->acceptProposedAction();
  OnDropFiles(*file);
}

bool CFerrowickUpdaterDlg::eventFilter(QObject* watched, QEvent* event) {
  if (!m_busy || !watched->isWidgetType() || !IsInputEvent(event->type())) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // Only this window goes quiet; a message box the operation shows takes
  // its confirmation as usual.
  if (widget != this && !isAncestorOf(widget)) return false;
  // Esc stays the one key that works: it asks whether to stop the operation.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    AskToStopOperation();
    return true;
  }
  event->ignore();
  return true;
}

}  // namespace fw
