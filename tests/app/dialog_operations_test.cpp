#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>

#include "app/ferrowick_updater_dlg.h"
#include "core/cancel.h"
#include "core/feedback.h"
#include "dialog_test_support.h"
#include "qt_test_registry.h"

namespace fw::apptest {
namespace {

// Finds a child by object name and type at any depth. A missing control ends the whole run through
// qFatal, so callers use the result without a null check.
template <typename T>
T* Control(const CFerrowickUpdaterDlg& dialog, const char* name) {
  T* control = dialog.findChild<T*>(QString::fromLatin1(name));
  if (control == nullptr) qFatal("no control %s", name);
  return control;
}

// Holds an operation on the worker thread until the test releases it.
class Gate {
 public:
  // Called from the operation. It works once per gate, since get_future throws on a second call.
  // If Release came first, the wait returns at once.
  void Wait() {
    // Set before blocking, so a true Reached() means the operation has begun, even if the worker
    // has not quite gone to sleep yet.
    m_reached = true;
    m_released.get_future().wait();
  }
  bool Reached() const { return m_reached; }
  // Call once only: a second set_value on the same promise throws.
  void Release() { m_released.set_value(); }

 private:
  std::atomic<bool> m_reached{false};
  std::promise<void> m_released;
};

// Sends a drag with `mime` onto `target` and, when it was taken, drops it.
// Returns whether the drag was accepted.
bool DragAndDrop(QWidget* target, QMimeData* mime) {
  // The centre of the target in its own coordinates. QApplication hands a drag that a child does
  // not take on to its parent, so a drop aimed at a child control can still end at the dialog.
  const QPointF position(target->width() / 2.0, target->height() / 2.0);
  QDragEnterEvent enter(position.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // As on a real desktop, a refused drag is not followed by a drop.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(position, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return true;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before the caller goes on. Binary mode keeps the bytes unchanged on each platform.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

class DialogOperationsTest : public QObject {
  Q_OBJECT

 private slots:
  void DropWritesFirstFile_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("onto the dialog") << "";
    QTest::newRow("onto the group box") << "backupGroup";
    QTest::newRow("onto the path box") << "backupPathEdit";
    QTest::newRow("onto the port box") << "portCombo";
    QTest::newRow("onto the progress bar") << "progressBar";
  }

  // Two files dropped at once: only the first is written, wherever on the
  // dialog they land.
  void DropWritesFirstFile() {
    QFETCH(QString, target);
    TemporaryWorkingFolder folder;
    WriteFile(folder.Path() / "3_Config.bin", std::string(100, '\x01'));
    WriteFile(folder.Path() / "second.e2p", std::string(8, '\x02'));
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QWidget* widget = target.isEmpty() ? static_cast<QWidget*>(&dialog)
                                       : Control<QWidget>(dialog, target.toLatin1().constData());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder.Path() / "3_Config.bin").string())),
                  QUrl::fromLocalFile(QString::fromStdString((folder.Path() / "second.e2p").string()))});
    // Text travels along with the files so that the path box and the port box have something they
    // could insert. Without it, the checks on their contents at the end would prove nothing.
    mime.setText(QStringLiteral("dropped text"));
    // The spy has to exist before the drop, or it could miss the end of a quick operation.
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    QVERIFY(DragAndDrop(widget, &mime));
    QVERIFY(finished.wait());
    const auto operations = services.Operations();
    // One recorded operation for two dropped files shows that the second was left out, not queued
    // behind the first.
    QCOMPARE(operations.size(), std::size_t{1});
    QCOMPARE(operations[0].request.kind, OperationKind::kDropFiles);
    QCOMPARE(operations[0].request.file, folder.Path() / "3_Config.bin");
    // The text fields did not take the drop as text.
    QCOMPARE(Control<QLineEdit>(dialog, "backupPathEdit")->text(), QStringLiteral("bak/FK1"));
    QCOMPARE(Control<QComboBox>(dialog, "portCombo")->currentText(), QStringLiteral("/dev/ttyUSB0"));
  }

  void DropOfNoLocalFileIsRefused_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/image.bin"))};
    // The first address decides: a local file behind an ftp address does not make the drag
    // acceptable.
    QTest::newRow("web address first, file second")
        << QList<QUrl>{QUrl(QStringLiteral("ftp://example.org/a.bin")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.bin"))};
    QTest::newRow("text only") << QList<QUrl>{};
  }

  void DropOfNoLocalFileIsRefused() {
    QFETCH(QList<QUrl>, urls);
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QMimeData mime;
    if (urls.isEmpty()) {
      // The text looks like a path, yet without a file address the drag is still to be refused.
      mime.setText(QStringLiteral("/tmp/b.bin"));
    } else {
      mime.setUrls(urls);
    }
    QVERIFY(!DragAndDrop(&dialog, &mime));
    // Gives an operation started by mistake through a queued call the chance to show up before the
    // checks.
    QCoreApplication::processEvents();
    QVERIFY(!dialog.IsBusy());
    QVERIFY(services.Operations().empty());
  }

  // A message the operation shows in the middle of a transfer holds the
  // worker until the user confirms it; meanwhile the dialog has the
  // progress so far.
  void MessageFromWorkerHoldsTransfer() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    // These flags and the services are declared before the dialog and so are destroyed after it.
    // The operation refers to them from the worker thread.
    std::atomic<bool> userConfirmed{false};
    std::atomic<bool> messageReturned{false};
    std::atomic<bool> confirmedBeforeReturn{false};
    std::atomic<QThread*> operationThread{nullptr};
    services.body = [&](const OperationRequest&, OperationContext& context) {
      operationThread = QThread::currentThread();
      context.feedback.SetProgressRange(1000);
      context.feedback.SetProgressPosition(500);
      context.feedback.ShowMessage("ERROR_01", MessageKind::kFailure);
      // Copies the flag at the moment ShowMessage returns. If the call did not block, the user's
      // confirmation would still be missing here and the copy would be false.
      confirmedBeforeReturn = userConfirmed.load();
      messageReturned = true;
      context.feedback.SetProgressPosition(1000);
      return OperationOutcome::kFailed;
    };
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    auto* progress = Control<QProgressBar>(dialog, "progressBar");
    bool checkedWhileOpen = false;
    // Runs while the box is open, before the user confirms it.
    ModalWatcher watcher(true, [&](QDialog&) {
      // A failed check inside this lambda leaves only the lambda, not the test. The flag set after
      // the checks therefore tells the test whether they all passed.
      QVERIFY(!messageReturned.load());
      QCOMPARE(progress->maximum(), 1000);
      QCOMPARE(progress->value(), 500);
      QVERIFY(dialog.IsBusy());
      QCOMPARE(finished.count(), 0);
      checkedWhileOpen = true;
      userConfirmed = true;
    });
    QTest::mouseClick(Control<QPushButton>(dialog, "updateButton"), Qt::LeftButton);
    QVERIFY(finished.wait());

    QVERIFY(checkedWhileOpen);
    QVERIFY(confirmedBeforeReturn.load());
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
    const SeenMessageBox seen = watcher.Seen()[0];
    QCOMPARE(seen.className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen.text, QStringLiteral("ERROR_01"));
    QCOMPARE(seen.caption, QStringLiteral("ferrowick"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(operationThread.load() != nullptr);
    // The operation must not run on the test's thread, which is the one that serves the dialog.
    QVERIFY(operationThread.load() != QThread::currentThread());
    QCOMPARE(progress->value(), 1000);
    // The first argument of the first emission carries the outcome, passed on as the operation
    // returned it.
    QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), OperationOutcome::kFailed);
    QVERIFY(!dialog.IsBusy());
  }

  // While an operation runs the dialog takes no input: no second operation,
  // no changed box, no drop, no About box, no closing; afterwards it does.
  void DialogTakesNoInputWhileBusy() {
    TemporaryWorkingFolder folder;
    WriteFile(folder.Path() / "a.bin", "a");
    RecordingServices services;
    Gate gate;
    services.body = [&](const OperationRequest&, OperationContext&) {
      gate.Wait();
      return OperationOutcome::kCompleted;
    };
    ModalWatcher watcher(true);
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    auto* update = Control<QPushButton>(dialog, "updateButton");
    auto* backup = Control<QPushButton>(dialog, "backupButton");
    auto* erase = Control<QCheckBox>(dialog, "deleteCheck");
    QTest::mouseClick(update, Qt::LeftButton);
    QTRY_VERIFY(gate.Reached());
    QVERIFY(dialog.IsBusy());

    QTest::mouseClick(update, Qt::LeftButton);
    QTest::mouseClick(backup, Qt::LeftButton);
    QTest::mouseClick(erase, Qt::LeftButton);
    erase->setFocus();
    QTest::keyClick(erase, Qt::Key_Space);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_F1);
    dialog.close();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder.Path() / "a.bin").string()))});
    QVERIFY(!DragAndDrop(&dialog, &mime));
    QCoreApplication::processEvents();

    // Read while the operation still runs, checked after it is released, so
    // that a failed check cannot leave the worker waiting for ever.
    const bool visible = dialog.isVisible();
    const bool erased = erase->isChecked() || dialog.State().options[DialogOption::kDeleteInDevice];
    const bool modalLeft = QApplication::activeModalWidget() != nullptr;
    const std::size_t operations = services.Operations().size();
    const std::vector<SeenMessageBox> asked = watcher.Seen();
    const bool stopRequested = OperationCancel().IsRequested();
    gate.Release();
    QVERIFY(finished.wait());

    QVERIFY(visible);
    QVERIFY(!erased);
    QVERIFY(!modalLeft);
    QCOMPARE(operations, std::size_t{1});
    // Esc and the close box only asked whether to stop; the watcher answered
    // as Esc would ("Nein"), so the operation went on.
    QVERIFY(!asked.empty());
    for (const auto& seen : asked) QCOMPARE(seen.text, QStringLiteral("Vorgang abbrechen?"));
    QVERIFY(!stopRequested);
    QTest::mouseClick(erase, Qt::LeftButton);
    QVERIFY(erase->isChecked());
    QVERIFY(dialog.State().options[DialogOption::kDeleteInDevice]);
  }

  // Esc during an operation asks "Vorgang abbrechen?"; "Nein" changes
  // nothing, "Ja" asks the operation to stop at its next safe point.
  void EscapeAsksBeforeStopping_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("stops");
    QTest::newRow("Nein") << QStringLiteral("Nein") << false;
    QTest::newRow("Ja") << QStringLiteral("Ja") << true;
  }

  void EscapeAsksBeforeStopping() {
    QFETCH(QString, answer);
    QFETCH(bool, stops);
    TemporaryWorkingFolder folder;
    RecordingServices services;
    std::atomic<bool> running{false};
    std::atomic<bool> released{false};
    std::atomic<bool> sawStop{false};
    services.body = [&](const OperationRequest&, OperationContext&) {
      // A long transfer: it ends when released, or at a stop request.
      running = true;
      while (!released && !OperationCancel().IsRequested()) QThread::msleep(5);
      // Tells the two ways out of the loop apart. With "Nein" the loop goes on until the test sets
      // released; with "Ja" the stop request ends it.
      sawStop = OperationCancel().IsRequested();
      return sawStop ? OperationOutcome::kFailed : OperationOutcome::kCompleted;
    };
    // The lambda picks the answer itself, by the button's text, and ignores windows that are not
    // message boxes.
    ModalWatcher watcher(false, [&answer](QDialog& window) {
      auto* box = qobject_cast<QMessageBox*>(&window);
      if (box == nullptr) return;
      for (QAbstractButton* button : box->buttons()) {
        // Queued, so the click comes after this callback has returned and the box handles its
        // events. The text must match exactly: a mnemonic ampersand in it would leave the button
        // unclicked.
        if (button->text() == answer) QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
      }
    });
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    dialog.StartOperation(OperationKind::kEepBackup);
    QTRY_VERIFY(running.load());

    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Read straight after the key press, so the test relies on the question being asked and
    // answered within keyClick.
    const std::vector<SeenMessageBox> asked = watcher.Seen();
    const bool stopRequested = OperationCancel().IsRequested();
    const bool busyAfterNo = dialog.IsBusy();
    // Set only after the reads above, because it also ends the operation in the "Nein" case.
    released = true;
    QVERIFY(finished.wait());
    QCOMPARE(asked.size(), std::size_t{1});
    QCOMPARE(asked[0].text, QStringLiteral("Vorgang abbrechen?"));
    QCOMPARE(stopRequested, stops);
    // Checked for "Nein" only: after "Ja" the operation may or may not have ended by the time the
    // dialog was read.
    if (!stops) QVERIFY(busyAfterNo);
    QCOMPARE(sawStop.load(), stops);
    QVERIFY(!dialog.IsBusy());
  }

  // After "Ja" the module in flight is still read to its end, which may take
  // half a minute: the title says so, and a second Esc or close box tells
  // the same in a box instead of seeming to be ignored.
  void AfterJaTheDialogSaysWhatTheStopWaitsFor() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    std::atomic<bool> running{false};
    std::atomic<bool> released{false};
    services.body = [&](const OperationRequest&, OperationContext& context) {
      context.feedback.SetProgressStage(kStageModuleRead);
      context.feedback.SetProgressItem(3);
      running = true;
      // The module's last bytes: the stop is honoured only after them.
      while (!released) QThread::msleep(5);
      return OperationCancel().IsRequested() ? OperationOutcome::kFailed : OperationOutcome::kCompleted;
    };
    ModalWatcher watcher(false, [](QDialog& window) {
      auto* box = qobject_cast<QMessageBox*>(&window);
      if (box == nullptr) return;
      QAbstractButton* answer = box->button(QMessageBox::Ok);
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Ja")) answer = button;
      }
      if (answer != nullptr) QMetaObject::invokeMethod(answer, &QAbstractButton::click, Qt::QueuedConnection);
    });
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    const QString title = dialog.windowTitle();
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    dialog.StartOperation(OperationKind::kEepBackup);
    QTRY_VERIFY(running.load());
    // The stage was posted before `running` was set: it is in the queue.
    QCoreApplication::processEvents();

    const QString pending = QStringLiteral("Wird angehalten, sobald Modul 3 gelesen ist …");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    const bool stopRequested = OperationCancel().IsRequested();
    const QString titleWhileStopping = dialog.windowTitle();
    dialog.close();
    const std::vector<SeenMessageBox> seen = watcher.Seen();
    const bool visible = dialog.isVisible();
    released = true;
    QVERIFY(finished.wait());

    QVERIFY(stopRequested);
    QCOMPARE(titleWhileStopping, title + QStringLiteral(" – ") + pending);
    QCOMPARE(seen.size(), std::size_t{2});
    QCOMPARE(seen[0].text, QStringLiteral("Vorgang abbrechen?"));
    QCOMPARE(seen[1].text, pending);
    QVERIFY(visible);
    QCOMPARE(dialog.windowTitle(), title);
  }

  void ProgressScalesToTheBar_data() {
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<qulonglong>("done");
    QTest::addColumn<int>("expectedMaximum");
    QTest::addColumn<int>("expectedValue");
    QTest::newRow("bytes as they are") << 70000ULL << 35000ULL << 70000 << 35000;
    // The total is above the largest 32-bit int, 2147483647. Both numbers are expected divided by
    // 3, giving 2000000000 and 1000000000, so the bar still stands at one half.
    QTest::newRow("beyond the bar's int range") << 6000000000ULL << 3000000000ULL << 2000000000 << 1000000000;
    // 150 of 100 is cut to 100.
    QTest::newRow("past the end stops at full") << 100ULL << 150ULL << 100 << 100;
  }

  void ProgressScalesToTheBar() {
    QFETCH(qulonglong, total);
    QFETCH(qulonglong, done);
    QFETCH(int, expectedMaximum);
    QFETCH(int, expectedValue);
    TemporaryWorkingFolder folder;
    RecordingServices services;
    Gate gate;
    services.body = [&](const OperationRequest&, OperationContext& context) {
      context.feedback.SetProgressRange(total);
      context.feedback.SetProgressPosition(done);
      // Keeps the operation open while the bar is read, so the values seen are those of a running
      // transfer and not of a finished one.
      gate.Wait();
      return OperationOutcome::kCompleted;
    };
    CFerrowickUpdaterDlg dialog(services.Make());
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    dialog.StartOperation(OperationKind::kUpdate);
    auto* progress = Control<QProgressBar>(dialog, "progressBar");
    // Retried, since the position comes from the worker thread. The maximum needs no retry because
    // the operation sets the range before the position.
    QTRY_COMPARE(progress->value(), expectedValue);
    QCOMPARE(progress->maximum(), expectedMaximum);
    gate.Release();
    QVERIFY(finished.wait());
  }

  // A replaced program: the new one is started with no arguments and the
  // dialog ends with status 1.
  void ReplacedProgramIsStarted() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    services.programPath = folder.Path() / "ferrowick";
    services.body = [](const OperationRequest&, OperationContext&) { return OperationOutcome::kProgramReplaced; };
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Waits for the dialog itself to end, not for the operation, since the new program and the
    // exit status are checked after that.
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::mouseClick(Control<QPushButton>(dialog, "updateButton"), Qt::LeftButton);
    QVERIFY(finished.wait());
    // Comparing the whole list also rules out a second start.
    QCOMPARE(services.StartedPrograms(), std::vector<std::filesystem::path>{folder.Path() / "ferrowick"});
    QCOMPARE(dialog.ExitCode(), 1);
    QVERIFY(!dialog.isVisible());
  }

  // The server settings loaded at start reach the operation; a missing
  // configuration reaches it as the reason.
  void ServerSettingsReachOperation() {
    // Each pass gets fresh services and a fresh dialog, because the availability has to be set
    // before the dialog is built.
    for (const bool available : {false, true}) {
      TemporaryWorkingFolder folder;
      RecordingServices services;
      services.serverAvailable = available;
      CFerrowickUpdaterDlg dialog(services.Make());
      QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
      dialog.StartOperation(OperationKind::kUpdate);
      QVERIFY(finished.wait());
      const RecordedOperation operation = services.Operations().at(0);
      QCOMPARE(operation.hadServer, available);
      if (available) {
        QCOMPARE(operation.serverHost, std::string("127.0.0.1"));
      } else {
        QCOMPARE(operation.serverSettingsError, std::string("ferrowick.conf not found"));
      }
    }
  }

  // A bug in an operation is reported and the dialog is usable again.
  void ExceptionInOperationIsReported() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    // The return type is written out because a lambda that only throws would otherwise be deduced
    // as returning void.
    services.body = [](const OperationRequest&, OperationContext&) -> OperationOutcome {
      throw std::logic_error("broken step");
    };
    ModalWatcher watcher(true);
    CFerrowickUpdaterDlg dialog(services.Make());
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    dialog.StartOperation(OperationKind::kEepBackup);
    QVERIFY(finished.wait());
    // Exactly one box, containing the exception's own text, and after it the dialog is no longer
    // busy. The exception has to be caught on the worker, as one escaping a thread would end the
    // program.
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
    QVERIFY(watcher.Seen()[0].text.contains(QStringLiteral("broken step")));
    QVERIFY(!dialog.IsBusy());
  }
};

// Constructed during static initialisation, so the class is registered before main runs. The moc
// file is included below because Q_OBJECT is used in a source file and not in a header.
static RegisterTestClass<DialogOperationsTest> registration("DialogOperationsTest");

}  // namespace fw::apptest

#include "dialog_operations_test.moc"
