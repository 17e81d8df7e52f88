#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QThread>

#include "core/feedback.h"
#include "core/state.h"
#include "dialog/dialog_session.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace Ui {
class CFerrowickUpdaterDlg;
}

namespace fw {

class OperationWorker;

// The main dialog: the Update button, the port choice, the backup box with
// its button and check boxes, the progress bar and the hidden service
// controls. Layout and texts live in ferrowick_updater_dlg.ui, the logic
// shared with the Windows dialog in DialogSession; this class binds the
// controls to the session and runs the operations on a worker thread, one at
// a time, while the dialog takes no input but keeps painting.
class CFerrowickUpdaterDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CFerrowickUpdaterDlg(DialogServices services, QWidget* parent = nullptr);
  ~CFerrowickUpdaterDlg() override;

  // The program's state. Only the worker uses it while an operation runs.
  ProgramState& State() { return m_session->State(); }
  bool IsBusy() const { return m_busy; }
  // 0 when the user closed the dialog, 1 when it ended for a replaced program.
  int ExitCode() const { return m_exitCode; }
  QAction* AboutAction() const;
  QAction* ServerSettingsAction() const;
  // The server settings the operations use; empty when ferrowick.conf could
  // not be loaded.
  const std::optional<ServerSettings>& Server() const { return m_session->Server(); }

  // Starts an operation as the buttons and drops do, on the port the port
  // box shows; ignored while one runs.
  void StartOperation(OperationKind kind, const std::filesystem::path& file = {});

 signals:
  void OperationStarted();
  void OperationFinished(fw::OperationOutcome outcome);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnInitDialog();
  void FillPortList(std::vector<SerialPortInfo> ports);
  void ShowPortText(const QString& portText);
  void ShowServiceControls(bool show);
  void StartWorker();

  void OnUpdate();
  void OnEepBackup();
  void OnSelfUpdate();
  void OnDropFiles(const std::filesystem::path& file);
  void OnNoAction() {}
  void OnToggleUpload();
  void OnToggleDropRaw();
  void OnToggleReadBack();
  void OnToggleDeleteInDevice();
  // Every check box shows its option.
  void ShowOptions(const DialogOptions& options);
  void OnAbout();
  // "Servereinstellungen…": the form that writes ferrowick.conf; after a
  // save the operations use the new settings at once.
  void OnServerSettings();

  void OnProgressRange(qulonglong totalBytes);
  void OnProgressPosition(qulonglong doneBytes);
  void OnOperationFinished(OperationOutcome outcome);
  void ShowMessageBox(const QString& text, MessageKind kind);
  // A Ja/Nein box over the dialog; true for Ja.
  bool AskQuestion(const QString& question);
  // The title bar names the items waiting in the outbox, while any do.
  void ShowOutboxCount(std::size_t waiting);
  void SetBusy(bool busy);
  // Esc or the close box during an operation: "Vorgang abbrechen?", and on
  // "Ja" the operation is asked to stop at its next safe point.
  void AskToStopOperation();
  void OnStageChanged(const QString& stage, int item);

  std::unique_ptr<Ui::CFerrowickUpdaterDlg> m_ui;
  std::unique_ptr<DialogSession> m_session;
  QString m_messageCaption;
  QString m_windowTitle;  // as the form has it, without the outbox count

  // The controls the code talks to, named as in the old dialog class; the Ui
  // object owns them.
  QProgressBar* m_progress = nullptr;
  QComboBox* m_portCombo = nullptr;
  QCheckBox* m_uploadCheck = nullptr;
  QPushButton* m_eraseButton = nullptr;
  QCheckBox* m_dropRawCheck = nullptr;
  QCheckBox* m_readBackCheck = nullptr;
  QPushButton* m_updateZrButton = nullptr;
  QPushButton* m_backupButton = nullptr;
  QLineEdit* m_backupPathEdit = nullptr;
  QCheckBox* m_deleteCheck = nullptr;

  QThread m_workerThread;
  OperationWorker* m_worker = nullptr;  // lives on m_workerThread, deleted when it ends
  bool m_busy = false;
  // The step in flight, and after "Ja" what the stop waits for.
  std::string m_stage;
  int m_stageItem = 0;
  std::string m_stopPending;
  std::uint64_t m_progressDivisor = 1;
  int m_exitCode = 0;
};

}  // namespace fw
