#pragma once

#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dialog/dialog_session.h"
#include "app/ferrowick_updater_dlg.h"

namespace fw::apptest {

// Runs a test in a fresh, empty working folder, where the dialog reads and
// creates fk.ini, and returns to the old folder afterwards.
class TemporaryWorkingFolder {
 public:
  TemporaryWorkingFolder();
  ~TemporaryWorkingFolder();
  std::filesystem::path Path() const;
  // Writes fk.ini with the given port line and the default root and name.
  void WriteSettings(const std::string& portLine) const;

 private:
  QTemporaryDir m_folder;
  QString m_previous;
};

// What the operation saw when the worker ran it.
struct RecordedOperation {
  OperationRequest request;
  std::string portName;  // the port the operation is run on
  bool hadServer = false;
  std::string serverHost;
  std::string serverSettingsError;
};

// Services with no device, no server and no restart: every call is kept for
// the test to read. The operation body can be replaced per test.
class RecordingServices {
 public:
  RecordingServices();

  // Parts handed to the dialog; the services keep the records.
  DialogServices Make();

  std::vector<SerialPortInfo> ports;
  std::filesystem::path programPath = "/opt/ferrowick/bin/ferrowick";
  bool serverAvailable = false;
  // Runs on the worker thread after the call has been recorded.
  std::function<OperationOutcome(const OperationRequest&, OperationContext&)> body;

  std::vector<RecordedOperation> Operations() const;
  std::vector<std::string> Events() const;
  std::vector<std::filesystem::path> StartedPrograms() const;

 private:
  void Record(std::string event);

  mutable std::mutex m_mutex;
  std::vector<RecordedOperation> m_operations;
  std::vector<std::string> m_events;
  std::vector<std::filesystem::path> m_started;
};

struct SeenMessageBox {
  QString className;  // QMessageBox, or the class of another dialog
  QString caption;
  QString text;       // message boxes only
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Watches for modal windows (message boxes and other dialogs) while the event
// loop runs; a modal window runs its own loop, so the test's checks on it run
// here, in `onOpen`, while it is open. Each window is recorded once, handed to
// `onOpen`, and then, with auto-close on, confirmed (a message box with OK,
// another dialog as if Esc was pressed).
class ModalWatcher : public QObject {
  Q_OBJECT

 public:
  explicit ModalWatcher(bool autoClose = true, std::function<void(QDialog&)> onOpen = {});
  std::vector<SeenMessageBox> Seen() const { return m_seen; }
  QDialog* Open() const;
  // Closes the open window as the user would.
  void Close();

 private:
  void Poll();

  bool m_autoClose;
  std::function<void(QDialog&)> m_onOpen;
  QTimer m_timer;
  std::vector<SeenMessageBox> m_seen;
  QPointer<QDialog> m_current;  // the window recorded last, while it lives
  bool m_inCallback = false;
};

// The combo box's entries in order.
QStringList ComboEntries(const CFerrowickUpdaterDlg& dialog);

}  // namespace fw::apptest
