#include "dialog_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "device/serial_port.h"

namespace fw::apptest {
namespace {

// A port that is never opened: the recorded operations do not touch it.
class UnusedSerialPort final : public SerialPort {
 public:
  Result<void> Open(const std::string&) override { return Fail(ErrorCode::kPortOpenFailed, "test port"); }
  Result<void> Close() override { return {}; }
  bool IsOpen() const override { return false; }
  Result<void> Purge() override { return {}; }
  Result<void> Write(std::span<const std::uint8_t>) override { return {}; }
  Result<std::size_t> ReadSome(std::span<std::uint8_t>, std::chrono::milliseconds) override { return 0; }
};

}  // namespace

TemporaryWorkingFolder::TemporaryWorkingFolder() : m_previous(QDir::currentPath()) {
  // The old folder is already saved in the initialiser list, so switching here cannot lose it.
  QDir::setCurrent(m_folder.path());
}

// The body runs before the members are destroyed, so the process has left the temporary folder by
// the time QTemporaryDir deletes it.
TemporaryWorkingFolder::~TemporaryWorkingFolder() { QDir::setCurrent(m_previous); }

std::filesystem::path TemporaryWorkingFolder::Path() const { return m_folder.path().toStdString(); }

void TemporaryWorkingFolder::WriteSettings(const std::string& portLine) const {
  // Binary mode keeps each "\r\n" as written on every platform. The port line goes in verbatim, so
  // trailing blanks reach the dialog.
  std::ofstream out(Path() / "fk.ini", std::ios::binary);
  out << "$Path\r\nbak/\r\n$Port\r\n" << portLine << "\r\n$Name\r\nFK1\r\n";
}

RecordingServices::RecordingServices() = default;

DialogServices RecordingServices::Make() {
  DialogServices services;
  services.listPorts = [this] {
    Record("list ports");
    return ports;
  };
  services.resolveProgramPath = [this]() -> Result<std::filesystem::path> {
    Record("resolve program path");
    return programPath;
  };
  services.removeUpdateLeftovers = [this](const std::filesystem::path& path) {
    // The settings name is relative and so is looked up in the current working folder. Testing for
    // the file at the moment of the call turns the order of two steps into text a test can
    // compare.
    Record("remove leftovers of " + path.string() +
           (std::filesystem::exists(kSettingsFileName) ? " after fk.ini" : " before fk.ini"));
  };
  services.loadServerSettings = [this]() -> Result<ServerSettings> {
    Record("load server settings");
    if (!serverAvailable) return Fail(ErrorCode::kConfigMissing, "ferrowick.conf not found");
    ServerSettings settings;
    settings.host = "127.0.0.1";
    return settings;
  };
  services.makePort = []() -> std::unique_ptr<SerialPort> { return std::make_unique<UnusedSerialPort>(); };
  services.runOperation = [this](const OperationRequest& request, OperationContext& context) {
    {
      // The lock covers only the recording. The body below runs without it, so it may block or
      // call the getters without a deadlock.
      std::lock_guard lock(m_mutex);
      m_operations.push_back({request, request.port, context.server != nullptr,
                              context.server ? context.server->host : std::string(), context.serverSettingsError});
    }
    return body ? body(request, context) : OperationOutcome::kCompleted;
  };
  services.startProgram = [this](const std::filesystem::path& program) {
    std::lock_guard lock(m_mutex);
    m_started.push_back(program);
    return true;
  };
  return services;
}

void RecordingServices::Record(std::string event) {
  std::lock_guard lock(m_mutex);
  m_events.push_back(std::move(event));
}

std::vector<RecordedOperation> RecordingServices::Operations() const {
  std::lock_guard lock(m_mutex);
  return m_operations;
}

std::vector<std::string> RecordingServices::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<std::filesystem::path> RecordingServices::StartedPrograms() const {
  std::lock_guard lock(m_mutex);
  return m_started;
}

ModalWatcher::ModalWatcher(bool autoClose, std::function<void(QDialog&)> onOpen)
    : m_autoClose(autoClose), m_onOpen(std::move(onOpen)) {
  // The timer fires only while an event loop runs on this thread; the nested loop of a modal
  // window counts too.
  connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::Poll);
  m_timer.start(5);
}

QDialog* ModalWatcher::Open() const {
  // Yields null both when nothing modal is open and when the modal widget is not a QDialog.
  return qobject_cast<QDialog*>(QApplication::activeModalWidget());
}

void ModalWatcher::Close() {
  QDialog* dialog = Open();
  if (dialog == nullptr) return;
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    // A question with buttons of its own is answered as Esc would answer it.
    QAbstractButton* button = box->button(QMessageBox::Ok);
    if (button == nullptr) button = box->escapeButton();
    if (button != nullptr) {
      // A real click, rather than closing the box, makes the clicked button the result its caller
      // sees.
      QTest::mouseClick(button, Qt::LeftButton);
    } else {
      box->reject();
    }
  } else {
    dialog->reject();
  }
}

void ModalWatcher::Poll() {
  // A callback may run an event loop of its own, for example by waiting, and the timer would then
  // call in here again for the same window.
  if (m_inCallback) return;
  QDialog* dialog = Open();
  if (dialog == nullptr || !dialog->isVisible()) return;
  // QPointer turns null when the dialog is destroyed, so a later dialog that happens to get the
  // same address is still recorded as new.
  if (dialog != m_current) {
    m_current = dialog;
    SeenMessageBox seen;
    seen.className = QString::fromLatin1(dialog->metaObject()->className());
    seen.caption = dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      seen.text = box->text();
      seen.icon = box->icon();
      seen.buttons = box->standardButtons();
    }
    m_seen.push_back(seen);
    if (m_onOpen) {
      m_inCallback = true;
      m_onOpen(*dialog);
      m_inCallback = false;
    }
  }
  // Runs on each tick, not just the first, so a window that stays open is tried again. Close()
  // looks the window up afresh because the callback may already have closed it.
  if (m_autoClose) Close();
}

QStringList ComboEntries(const CFerrowickUpdaterDlg& dialog) {
  const auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("portCombo"));
  QStringList entries;
  for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
  return entries;
}

}  // namespace fw::apptest
