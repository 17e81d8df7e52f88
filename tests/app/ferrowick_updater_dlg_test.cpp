/*
 * Drives the updater dialog through its widgets and checks its start state, the port choice, the
 * check box flags, the keys that end it and the operations its buttons start. Tests make the
 * temporary folder first, then the recording services and last the dialog, because the dialog's
 * constructor already uses both. An operation runs on a worker thread, so a test sets a QSignalSpy
 * on OperationFinished before it triggers one, waits for it, and only then reads what the services
 * recorded. Functions ending in _data feed rows to the test function of the same name, which runs
 * once per row.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <sstream>

#include "app/dialog_units.h"
#include "app/ferrowick_updater_dlg.h"
#include "core/settings_file.h"
#include "dialog_test_support.h"
#include "qt_test_registry.h"

namespace fw::apptest {
namespace {

// Reads in binary mode, so line ends such as \r\n arrive unchanged and a comparison is byte for
// byte. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searches the dialog's children at every depth for one whose object name and type both match.
// qFatal ends the whole test program when there is none, so callers use the result without a null
// check. With T = QWidget the name alone decides.
template <typename T>
T* Control(const CFerrowickUpdaterDlg& dialog, const char* name) {
  T* control = dialog.findChild<T*>(QString::fromLatin1(name));
  if (control == nullptr) qFatal("no control %s", name);
  return control;
}

}  // namespace

// Qt Test calls the private slots one after another, and each builds its own folder, services and
// dialog, so no state passes from one test to the next. A failing QVERIFY or QCOMPARE returns from
// the slot at once, which skips the checks below it.
class DialogStartUpTest : public QObject {
  Q_OBJECT

 private slots:
  // Every control of the dialog: kind, caption, whether it shows, and where
  // it sits in dialog units at the dialog's font.
  void ControlsAfterStartWithFreshSettings() {
    // Must stand before the dialog: the constructor looks for fk.ini in the current folder, and
    // without this the test would read or create one wherever the program was started.
    TemporaryWorkingFolder folder;
    RecordingServices services;
    // The ports are given out of order on purpose of the check further down, where the combo box
    // has to list ttyS0 before ttyUSB0.
    services.ports = {{"/dev/ttyUSB0", "", ""}, {"/dev/ttyS0", "", ""}};
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    // isVisible() is true for a child only once its window is shown, so the visibility checks
    // below depend on this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Ferrowick-Updater V3.10 CR "));
    // The folder was empty, so this file can only come from the dialog's start, and it has to
    // match the default settings exactly.
    QCOMPARE(ReadFile(folder.Path() / "fk.ini"), std::string(DefaultSettingsBytes()));

    // One row per control. The rectangle is x, y, width and height in dialog units, not pixels.
    struct Expected {
      const char* name;
      const char* className;
      const char* caption;  // UTF-8
      QRect dialogUnits;
      bool shown;
    };
    // Besides driving the loop below, this table supplies the names that count when the tab order
    // is collected, so a new control needs a row here to be seen there.
    const Expected controls[] = {
        {"progressBar", "QProgressBar", "", {7, 60, 232, 6}, true},
        {"portCombo", "QComboBox", "", {81, 13, 73, 35}, true},
        {"backupButton", "QPushButton", "EEP BACKUP", {167, 15, 65, 13}, true},
        {"backupPathEdit", "QLineEdit", "", {80, 29, 77, 12}, true},
        {"backupGroup", "QGroupBox", "Datensicherung", {162, 2, 77, 53}, true},
        {"uploadCheck", "QCheckBox", "Daten uploaden", {169, 42, 63, 10}, true},
        {"dropRawCheck", "QCheckBox", "alles Droppen", {83, 0, 61, 10}, false},
        {"readBackCheck", "QCheckBox", "Drop prüfen", {10, 41, 58, 10}, false},
        {"selfUpdateButton", "QPushButton", "Button2", {141, 11, 22, 17}, false},
        {"cleanUpButton", "QPushButton", "Aufräumen", {93, 29, 54, 12}, false},
        {"updateZrButton", "QPushButton", "Update ZR", {7, 4, 62, 19}, false},
        {"updateButton", "QPushButton", "Update", {7, 3, 67, 50}, true},
        {"eraseButton", "QPushButton", "EEP-löschen", {93, 41, 51, 13}, false},
        {"deleteCheck", "QCheckBox", "löschen im FK", {169, 32, 60, 10}, true},
    };
    // The expected pixels are worked out from the font the dialog really uses, so the checks hold
    // on machines with different fonts.
    const DialogBaseUnits base = BaseUnitsOf(dialog.font());
    // Without usable font measurements the pixel rectangles compared below would mean nothing, so
    // the test stops here.
    QVERIFY(base.averageCharWidth > 0 && base.fontHeight > 0);
    for (const Expected& expected : controls) {
      QWidget* control = Control<QWidget>(dialog, expected.name);
      // Kept in a local variable because QVERIFY2 takes a plain char pointer, which has to stay
      // valid while the message is used.
      const QByteArray what = QByteArray("control ") + expected.name;
      QVERIFY2(control->inherits(expected.className), what.constData());
      // Captions are compared for buttons, check boxes included, and for group boxes. The empty
      // captions of the progress bar, the combo box and the line edit are not compared with
      // anything.
      if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), QString::fromUtf8(expected.caption));
      }
      if (auto* group = qobject_cast<QGroupBox*>(control)) QCOMPARE(group->title(), QString::fromUtf8(expected.caption));
      QVERIFY2(control->isVisible() == expected.shown, what.constData());
      QVERIFY2(control->isEnabled(), what.constData());
      // pos() counts from the parent widget, so these positions fit only while the controls are
      // placed in the dialog's own coordinates, including those drawn inside the group box.
      const QRect pixels = DialogUnitsToPixels(expected.dialogUnits, base);
      QCOMPARE(control->pos(), pixels.topLeft());
      // A check box grows when its caption needs more room than the
      // template gives at this font; its caption is never cut.
      if (qobject_cast<QCheckBox*>(control) != nullptr) {
        // The larger width wins: if the template gives 90 pixels and the caption needs 104, the
        // box must be 104 wide; if the caption needs 80, it stays at 90.
        QCOMPARE(control->width(), std::max(pixels.width(), control->sizeHint().width()));
      } else {
        QCOMPARE(control->width(), pixels.width());
      }
      // The closed combo box is as tall as its text needs.
      if (qobject_cast<QComboBox*>(control) == nullptr) QCOMPARE(control->height(), pixels.height());
    }

    // The group box frames the backup button and its two check boxes.
    const QRect group = Control<QGroupBox>(dialog, "backupGroup")->geometry();
    // Both rectangles must be in the same coordinates for contains() to make sense, which holds
    // because the frame is a sibling of these controls and not their parent.
    for (const char* framed : {"backupButton", "uploadCheck", "deleteCheck"}) {
      QVERIFY2(group.contains(Control<QWidget>(dialog, framed)->geometry()), framed);
    }

    // Tab goes through the shown controls in the template's order.
    QStringList templateControls;
    // Only names in this list are collected, which leaves out helper widgets inside a control,
    // such as the combo box's line edit.
    for (const Expected& expected : controls) templateControls << QString::fromLatin1(expected.name);
    QStringList tabOrder;
    QWidget* widget = Control<QWidget>(dialog, "portCombo");
    // The focus chain is a ring that also holds hidden widgets, so the walk starts at the port box
    // and ends when it comes back to it. The limit of 20 names is a second way out if the chain
    // passes listed controls without returning to the start.
    do {
      if (templateControls.contains(widget->objectName()) && widget->isVisible() &&
          (widget->focusPolicy() & Qt::TabFocus)) {
        tabOrder << widget->objectName();
      }
      widget = widget->nextInFocusChain();
    } while (widget != Control<QWidget>(dialog, "portCombo") && tabOrder.size() < 20);
    // The progress bar and the group box are shown but missing here, since they take no focus by
    // Tab.
    QCOMPARE(tabOrder, (QStringList{"portCombo", "backupButton", "backupPathEdit", "uploadCheck", "updateButton",
                                    "deleteCheck"}));

    // Fixed size, the template's client area, and no maximise box.
    QCOMPARE(dialog.size(), DialogUnitsToPixels(QSize(249, 69), base));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);

    // No button is a default button.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      // Qt switches autoDefault on for push buttons inside a dialog, and Enter would then press
      // one of them. Both properties have to be off for Enter to end the dialog, as
      // KeysEndTheDialog expects.
      QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
    }

    // The port of the new fk.ini is in the list; the backup path is root
    // and name run together; the check boxes and their flags.
    auto* combo = Control<QComboBox>(dialog, "portCombo");
    // The box has to be editable to hold a port that is not in its list.
    QVERIFY(combo->isEditable());
    QCOMPARE(ComboEntries(dialog), (QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}));
    QCOMPARE(combo->currentText(), QStringLiteral("/dev/ttyUSB0"));
    auto* path = Control<QLineEdit>(dialog, "backupPathEdit");
    QVERIFY(path->isReadOnly());
    QCOMPARE(path->text(), QStringLiteral("bak/FK1"));
    QVERIFY(Control<QCheckBox>(dialog, "uploadCheck")->isChecked());
    QVERIFY(!Control<QCheckBox>(dialog, "dropRawCheck")->isChecked());
    QVERIFY(!Control<QCheckBox>(dialog, "deleteCheck")->isChecked());
    QVERIFY(!Control<QCheckBox>(dialog, "readBackCheck")->isChecked());
    // The flags in State() are what an operation reads, so they must agree with the boxes from the
    // start and not only after the first click.
    QVERIFY(dialog.State().options[DialogOption::kUploadAfterBackup]);
    QVERIFY(!dialog.State().options[DialogOption::kDropRaw]);
    QVERIFY(!dialog.State().options[DialogOption::kDeleteInDevice]);
    QVERIFY(!dialog.State().options[DialogOption::kReadBackAfterDrop]);
    QCOMPARE(dialog.State().backupRoot, std::string("bak/"));
    QCOMPARE(dialog.State().deviceName, std::string("FK1"));
    QVERIFY(!dialog.State().serviceMode);
    QVERIFY(!Control<QProgressBar>(dialog, "progressBar")->isTextVisible());
    QVERIFY(!dialog.IsBusy());
  }

  // The ports are listed first, the leftovers removed after fk.ini was
  // read, with the resolved program path; the server comes last.
  void StartUpOrder() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    services.programPath = "/opt/ferrowick/bin/ferrowick";
    // The dialog is never shown and no event loop runs here, so every event compared below comes
    // from the constructor.
    CFerrowickUpdaterDlg dialog(services.Make());
    // The whole list is compared, so a repeated or additional call fails just as a wrong order
    // does.
    QCOMPARE(services.Events(), (std::vector<std::string>{
                                    "list ports",
                                    "resolve program path",
                                    "remove leftovers of /opt/ferrowick/bin/ferrowick after fk.ini",
                                    "load server settings",
                                }));
    QCOMPARE(dialog.State().programPath, std::filesystem::path("/opt/ferrowick/bin/ferrowick"));
  }

  // Column names and types must match the QFETCH lines of the test function; a mismatch shows up
  // only at run time.
  void PortTextChoosesEntry_data() {
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("portLine");
    QTest::addColumn<QStringList>("expectedEntries");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedIndex");

    // Listed in reverse, so the expected index also proves that the entries were sorted before the
    // match.
    const QStringList com{"COM2", "COM1"};
    const QStringList comSorted{"COM1", "COM2"};
    QTest::newRow("lower-case com2 shows COM2") << com << "com2" << comSorted << "COM2" << 1;
    // Both entries begin with COM; the first in sorted order, COM1 at index 0, is taken.
    QTest::newRow("a prefix shows the first entry") << com << "COM" << comSorted << "COM1" << 0;
    QTest::newRow("an unknown port stays in the edit field") << com << "COM7" << comSorted << "COM7" << -1;
    // The text is one character longer than the entry COM1, so no entry begins with it. It is not
    // trimmed, and the index is -1.
    QTest::newRow("a trailing blank matches nothing") << com << "COM1 " << comSorted << "COM1 " << -1;
    QTest::newRow("a pseudo-terminal stays as typed")
        << QStringList{"/dev/ttyS0"} << "/dev/pts/7" << QStringList{"/dev/ttyS0"} << "/dev/pts/7" << -1;
    // By value 2 comes before 10, so ttyS10 is at index 1. The text /dev/ttys1 is a prefix of
    // /dev/ttyS10 when case is ignored, but not of /dev/ttyS2, which makes index 1 the match.
    QTest::newRow("numbers sort by value")
        << QStringList{"/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyS2"} << "/dev/ttys1"
        << QStringList{"/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"} << "/dev/ttyS10" << 1;
    QTest::newRow("no ports found") << QStringList{} << "/dev/ttyUSB0" << QStringList{} << "/dev/ttyUSB0" << -1;
  }

  // The settings' port picks the first entry that begins with it, without
  // regard to case; else it stands unchanged in the edit field. The
  // operation gets exactly the text the box shows.
  void PortTextChoosesEntry() {
    QFETCH(QStringList, ports);
    QFETCH(QString, portLine);
    QFETCH(QStringList, expectedEntries);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedIndex);

    TemporaryWorkingFolder folder;
    // Written before the dialog is built, since the port line is read during construction.
    folder.WriteSettings(portLine.toStdString());
    RecordingServices services;
    for (const QString& port : ports) services.ports.push_back({port.toStdString(), "", ""});
    CFerrowickUpdaterDlg dialog(services.Make());
    auto* combo = Control<QComboBox>(dialog, "portCombo");
    QCOMPARE(ComboEntries(dialog), expectedEntries);
    QCOMPARE(combo->currentText(), expectedText);
    QCOMPARE(combo->currentIndex(), expectedIndex);

    // The spy has to exist before the click, or a quick operation could finish unnoticed.
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    QTest::mouseClick(Control<QPushButton>(dialog, "updateButton"), Qt::LeftButton);
    // wait() keeps the event loop turning, which the signal needs to get here from the worker's
    // run, and gives up after five seconds by default.
    QVERIFY(finished.wait());
    QCOMPARE(services.Operations().size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(services.Operations()[0].portName), expectedText);
  }

  // The rows differ in how root and name are joined: a separator is added only where the root
  // lacks one, and an empty root becomes "./".
  void BackupPathIsTheBackupFolder_data() {
    QTest::addColumn<QString>("rootLine");
    QTest::addColumn<QString>("expectedPath");
    QTest::newRow("root with a trailing slash") << "/srv/fk-backups/" << "/srv/fk-backups/Nord 2";
    QTest::newRow("root without a trailing slash") << "/srv/fk-backups" << "/srv/fk-backups/Nord 2";
    QTest::newRow("relative root") << "bak" << "bak/Nord 2";
    QTest::newRow("no root: the working folder") << "" << "./Nord 2";
  }

  // Edit 1012 names the folder the backup fills (root / device name), never
  // root and name glued together: a root without a trailing slash showed
  // "/srv/fk-backupsNord 2" while the backup went to /srv/fk-backups/Nord 2.
  void BackupPathIsTheBackupFolder() {
    QFETCH(QString, rootLine);
    QFETCH(QString, expectedPath);
    TemporaryWorkingFolder folder;
    // The file is written by hand because WriteSettings varies only the port line. The stream is a
    // temporary that closes at the end of the statement, so the text is on disk before the dialog
    // reads it.
    std::ofstream(folder.Path() / "fk.ini", std::ios::binary)
        << "$Path\r\n" << rootLine.toStdString() << "\r\n$Port\r\n/dev/ttyS0\r\n$Name\r\nNord 2\r\n";
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    QCOMPARE(Control<QLineEdit>(dialog, "backupPathEdit")->text(), expectedPath);
  }

  // A port typed into the box is the one the operation uses.
  void TypedPortReachesOperation() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    services.ports = {{"/dev/ttyS0", "", ""}};
    CFerrowickUpdaterDlg dialog(services.Make());
    auto* combo = Control<QComboBox>(dialog, "portCombo");
    // Clears the edit field only; clear() on the combo box itself would remove the port entries
    // too.
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("/dev/pts/3"));
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    QTest::mouseClick(Control<QPushButton>(dialog, "backupButton"), Qt::LeftButton);
    QVERIFY(finished.wait());
    QCOMPARE(services.Operations().at(0).request.kind, OperationKind::kEepBackup);
    QCOMPARE(services.Operations().at(0).portName, std::string("/dev/pts/3"));
    // The typed port is used for the operation but does not become an entry of the list.
    QCOMPARE(ComboEntries(dialog), QStringList{"/dev/ttyS0"});
  }

  // The option travels as an int and is cast back in the test. Two of the four boxes are hidden,
  // so the rows cover both ways of clicking below.
  void CheckBoxesKeepFlag_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("option");  // a DialogOption
    QTest::newRow("1014 Daten uploaden") << "uploadCheck" << static_cast<int>(DialogOption::kUploadAfterBackup);
    QTest::newRow("1020 alles Droppen") << "dropRawCheck" << static_cast<int>(DialogOption::kDropRaw);
    QTest::newRow("1026 löschen im FK") << "deleteCheck" << static_cast<int>(DialogOption::kDeleteInDevice);
    QTest::newRow("Drop prüfen") << "readBackCheck" << static_cast<int>(DialogOption::kReadBackAfterDrop);
  }

  // However often a box is clicked, by mouse or by the space bar, its flag
  // follows it.
  void CheckBoxesKeepFlag() {
    QFETCH(QString, name);
    QFETCH(int, option);
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* box = Control<QCheckBox>(dialog, name.toLatin1().constData());
    // Asks the dialog again on every call, so each comparison sees the current flag and not a copy
    // from before the click.
    auto flagValue = [&] { return dialog.State().options[static_cast<DialogOption>(option)]; };
    const bool initial = box->isChecked();
    QCOMPARE(flagValue(), initial);
    // Clicks 1, 3, 5 and 7 use the mouse and 2, 4 and 6 the space bar, so either input has to
    // switch the box from both states or back.
    for (int click = 1; click <= 7; ++click) {
      if (box->isVisible()) {
        if (click % 2 == 0) {
          box->setFocus();
          QTest::keyClick(box, Qt::Key_Space);
        } else {
          QTest::mouseClick(box, Qt::LeftButton);
        }
      } else {
        // The service box is hidden; a click reaches it as a click signal.
        box->click();
      }
      // An odd number of clicks leaves the box opposite to its start. For uploadCheck, which
      // starts checked, click 1 gives unchecked and click 2 checked again.
      QCOMPARE(box->isChecked(), click % 2 == 1 ? !initial : initial);
      QCOMPARE(flagValue(), box->isChecked());
    }
  }

  // The operation reads the flags the boxes show.
  void OperationSeesCheckBoxFlags() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    // Both start with the opposite of the expected result, so the test cannot pass if the
    // operation body never runs.
    bool upload = true;
    bool erase = false;
    // Runs on the worker thread and writes to the test's locals. They are declared before the
    // dialog, and the test reads them only after the finished signal.
    services.body = [&](const OperationRequest&, OperationContext& context) {
      upload = context.state.options[DialogOption::kUploadAfterBackup];
      erase = context.state.options[DialogOption::kDeleteInDevice];
      return OperationOutcome::kCompleted;
    };
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Uploading starts switched on and deleting switched off, so one click on each reverses both
    // defaults.
    QTest::mouseClick(Control<QCheckBox>(dialog, "uploadCheck"), Qt::LeftButton);
    QTest::mouseClick(Control<QCheckBox>(dialog, "deleteCheck"), Qt::LeftButton);
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    QTest::mouseClick(Control<QPushButton>(dialog, "backupButton"), Qt::LeftButton);
    QVERIFY(finished.wait());
    QVERIFY(!upload);
    QVERIFY(erase);
  }

  // The hidden service buttons and the path box start nothing.
  void ServiceControlsDoNothing() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    // click() emits the signal even for a hidden button, which a user's mouse could not reach.
    for (const char* name : {"updateZrButton", "eraseButton", "cleanUpButton"}) Control<QPushButton>(dialog, name)->click();
    // Read-only stops typing, not setText(), so this still sends the text change that must start
    // nothing.
    Control<QLineEdit>(dialog, "backupPathEdit")->setText(QStringLiteral("x"));
    // Lets queued calls run first, so that an operation started with a delay would be noticed by
    // the checks below.
    QCoreApplication::processEvents();
    QVERIFY(!dialog.IsBusy());
    QVERIFY(services.Operations().empty());
  }

  // The hidden button 1003 runs the self-update.
  void HiddenButtonRunsSelfUpdate() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    Control<QPushButton>(dialog, "selfUpdateButton")->click();
    QVERIFY(finished.wait());
    QCOMPARE(services.Operations().at(0).request.kind, OperationKind::kSelfUpdate);
  }

  // Key_Return is the main Enter key and Key_Enter the one on the number pad; the rows cover both.
  void KeysEndTheDialog_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << "portCombo";
    QTest::newRow("Enter in the port box") << int(Qt::Key_Return) << "portCombo";
    QTest::newRow("Enter on a check box") << int(Qt::Key_Enter) << "uploadCheck";
  }

  // Enter and Esc end the dialog with status 0, as long as no push button
  // has the focus.
  void KeysEndTheDialog() {
    QFETCH(int, key);
    QFETCH(QString, focus);
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    // Waits for an active window, not just a visible one, because focusWidget() below is set only
    // while a window of the program is active.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWidget* target = Control<QWidget>(dialog, focus.toLatin1().constData());
    target->setFocus();
    // The key goes to the widget that really holds the focus, as a key press by the user would,
    // and has to travel from there up to the dialog.
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.ExitCode(), 0);
    QVERIFY(services.Operations().empty());
  }

  // Enter on a focused push button presses that button instead.
  void EnterOnButtonPressesIt() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* update = Control<QPushButton>(dialog, "updateButton");
    // The focus is what separates this case from KeysEndTheDialog, where the same key closes the
    // window.
    update->setFocus();
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    QTest::keyClick(update, Qt::Key_Return);
    QVERIFY(finished.wait());
    QVERIFY(dialog.isVisible());
    QCOMPARE(services.Operations().at(0).request.kind, OperationKind::kUpdate);
  }

  // A settings file that cannot be read is reported once; the dialog runs
  // on the defaults and leaves the file alone.
  void UnreadableSettingsAreReportedOnce() {
    TemporaryWorkingFolder folder;
    // A folder named fk.ini exists but cannot be read as a file, whatever rights the user running
    // the test has.
    std::filesystem::create_directory(folder.Path() / "fk.ini");
    RecordingServices services;
    // Has to be in place before the dialog shows its message, and confirms it by itself; otherwise
    // the message's own event loop would wait for a user.
    ModalWatcher watcher(true);
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QTRY_COMPARE(watcher.Seen().size(), std::size_t{1});
    QVERIFY(watcher.Seen()[0].text.contains(QStringLiteral("fk.ini")));
    QCOMPARE(watcher.Seen()[0].caption, QStringLiteral("ferrowick"));
    QCOMPARE(Control<QLineEdit>(dialog, "backupPathEdit")->text(), QStringLiteral("bak/FK1"));
    QVERIFY(std::filesystem::is_directory(folder.Path() / "fk.ini"));
    // Only after the first message has closed could a second one follow, so the count is checked
    // again once pending events have run.
    QTRY_VERIFY(watcher.Open() == nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
  }
};

// Built before main() runs, which is how the class gets into the list. The text is the name main()
// compares with its first argument.
static RegisterTestClass<DialogStartUpTest> registration("DialogStartUpTest");

}  // namespace fw::apptest

#include "ferrowick_updater_dlg_test.moc"
