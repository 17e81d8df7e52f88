/*
 * Tests the server settings form, the file it saves and the updater dialog that uses it, with real
 * FTP logins where a login matters. Each test begins with a FirstStart, which must come before any
 * lookup because the environment decides which configuration file is found. Values then go through
 * Fill into the form, a click checks or saves them, and LoadServerSettings or a dialog operation
 * shows what arrived. Logins and operations run on other threads, so tests wait for their signals
 * while the event loop goes on.
 */
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/ferrowick_updater_dlg.h"
#include "app/server_settings_dlg.h"
#include "app/standard_services.h"
#include "cli/cli_context.h"
#include "core/cancel.h"
#include "dialog_test_support.h"
#include "qt_test_registry.h"
#include "server/server_settings_writer.h"
#include "tests/support/ftp_server.h"

namespace fw::apptest {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // Each name is saved at most once, so the order in which the values are put back does not
  // matter.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) {
      // An empty optional means the variable did not exist. It is then removed again, which is not
      // the same as setting it to an empty text.
      if (value) {
        qputenv(name.c_str(), *value);
      } else {
        qunsetenv(name.c_str());
      }
    }
  }
  // The old value has to be saved before the new one is written, or the destructor would put back
  // the test's own value.
  void Set(const char* name, const std::string& value) {
    Save(name);
    qputenv(name, QByteArray::fromStdString(value));
  }
  void Unset(const char* name) {
    Save(name);
    qunsetenv(name);
  }

 private:
  // Keeps only the first value seen for a name. FirstStart unsets FERROWICK_CONFIG and
  // HidingFileIsNamed may set it afterwards; the second call returns early, so the destructor
  // restores the value from before the test.
  void Save(const char* name) {
    for (const auto& saved : m_saved) {
      if (saved.first == name) return;
    }
    // qgetenv() returns an empty array both for an unset and for an empty variable, so the extra
    // query is needed to tell them apart.
    m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                               : std::nullopt);
  }
  // One entry per changed variable, with its value before the first change, or no value if it was
  // not set.
  std::vector<std::pair<std::string, std::optional<QByteArray>>> m_saved;
};

// A first start: an empty working folder, no $FERROWICK_CONFIG and a
// configuration home of its own, so the user's real files play no part.
struct FirstStart {
  // The members are complete before this body runs, so the folder's path can be used here. The
  // config folder is only named, not created; saving has to create it.
  FirstStart() {
    environment.Unset("FERROWICK_CONFIG");
    environment.Set("XDG_CONFIG_HOME", (folder.Path() / "config").string());
  }
  // Where a saved form is expected to end up, below the configuration home set above. The file
  // does not exist until a test saves it.
  fs::path UserFile() const { return folder.Path() / "config" / "ferrowick" / "ferrowick.conf"; }

  // Declared before the environment and so destroyed after it: the variables get their old values
  // back while the folder they point to still exists.
  TemporaryWorkingFolder folder;
  ScopedEnvironment environment;
};

// Starts the chosen server with the two accounts the tests log in with. The caller owns the server
// and must keep it until the last login is done. One password holds a '#' and the other a blank,
// characters that a settings file could easily mistake for a comment or a separator.
std::unique_ptr<test::FtpServer> StartServer(test::FtpServerProgram program) {
  test::FtpServerOptions options;
  options.program = program;
  options.accounts = {{"technik", "technik-pw#1", true, {}, {}, {}}, {"programm", "programm pw", false, {}, {}, {}}};
  return test::FtpServer::Start(options);
}

// Matches object name and type at every depth below the parent. A missing control ends the test
// program, so callers never receive null.
template <typename Widget>
Widget* Child(QWidget& parent, const char* name) {
  auto* widget = parent.findChild<Widget*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("no control %s", name);
  return widget;
}

// Tests fill this by position, so the order of the members is part of its use: swapping two of the
// strings would compile and send values to the wrong fields.
struct FormValues {
  std::string host;
  int port = 21;
  std::string uploadUser, uploadPassword, updateUser, updatePassword, publicKey;
};

// Replaces the contents of all fields, so a second call on the same form starts clean. The text
// fields get key events, as if the user typed, and the port is set directly. An empty value just
// leaves its field empty.
void Fill(QWidget& form, const FormValues& values) {
  // Points into the caller's values instead of copying them; the table is used only within this
  // call.
  const std::pair<const char*, const std::string*> edits[] = {
      {"hostEdit", &values.host},
      {"uploadUserEdit", &values.uploadUser},
      {"uploadPasswordEdit", &values.uploadPassword},
      {"updateUserEdit", &values.updateUser},
      {"updatePasswordEdit", &values.updatePassword},
      {"publicKeyEdit", &values.publicKey}};
  for (const auto& [name, text] : edits) {
    auto* edit = Child<QLineEdit>(form, name);
    // Without this, the second Fill in a test would add its text to what the first one typed.
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(*text));
  }
  Child<QSpinBox>(form, "portSpin")->setValue(values.port);
}

QString Status(QWidget& form) { return Child<QLabel>(form, "statusLabel")->text(); }

// Clicks "Anmeldung prüfen" and waits for the logins, which run on a thread
// of their own while the form's event loop goes on.
bool CheckLogins(ServerSettingsDlg& form) {
  // Set up before the click so that a check which ends quickly is still counted.
  QSignalSpy finished(&form, &ServerSettingsDlg::CheckFinished);
  QTest::mouseClick(Child<QPushButton>(form, "checkButton"), Qt::LeftButton);
  // The form did not start a check, so no signal will come and waiting 30 seconds would be
  // pointless.
  if (!form.IsChecking()) return false;
  // True means that the check came to an end, not that the logins worked; callers read the status
  // line for that. The limit is well above the default of five seconds because real logins are
  // made.
  return finished.wait(30000);
}

// Returns only the permission bits: for a plain file with mode 0100600 the mask 07777 leaves 0600.
// If the file cannot be queried the result is 0, which none of the expected modes equals.
unsigned Mode(const fs::path& path) {
  // The word struct is needed because the function stat has the same name as the type.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Binary mode leaves the bytes as they are. A file that cannot be opened gives an empty text, so a
// search for a missing word succeeds on it too and needs another check beside it.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A key the form accepts, used wherever a complete update account is needed. The id shown for it
// is checked in KeyIdsAreShownUnderTheKeyField.
constexpr const char* kPublicKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";

}  // namespace

// The server settings form against a real FTP server, and the dialog started
// with the command line's global options.
class ServerSettingsEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void ChecksLoginsAndSaves_data() {
    QTest::addColumn<int>("program");
    QTest::newRow("pyftpdlib") << static_cast<int>(test::FtpServerProgram::kPyftpdlib);
    QTest::newRow("pure-ftpd") << static_cast<int>(test::FtpServerProgram::kPureFtpd);
  }

  // Each refused login is named by its account; a working pair is confirmed;
  // the saved file reads back through the loader and only its owner can read
  // it. Passwords with '#' and blanks survive the round trip.
  void ChecksLoginsAndSaves() {
    QFETCH(int, program);
    const auto serverProgram = static_cast<test::FtpServerProgram>(program);
    FirstStart start;
    auto server = StartServer(serverProgram);
    // Looked up without a named file and after FirstStart, so the search sees only the empty
    // temporary folders. That is why no file may be found yet.
    const ServerSettingsPlace place = StandardServerSettingsPlace({});
    QCOMPARE(place.file, start.UserFile());
    QVERIFY(!place.anyFileFound);
    ServerSettingsDlg form(nullptr, place.file, place.hiding);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Only the upload password is wrong here, so the status must blame that account and must not
    // report the other as failed.
    FormValues values{server->host(), server->port(), "technik", "wrong", "programm", "programm pw", kPublicKey};
    Fill(form, values);
    QVERIFY(CheckLogins(form));
    // Only the beginning is compared, so the wording after the account name may differ between the
    // two servers.
    QVERIFY2(Status(form).startsWith(QStringLiteral("Anmeldung fehlgeschlagen: Upload-Konto technik")),
             qPrintable(Status(form)));
    QVERIFY(!Status(form).contains(QStringLiteral("fehlgeschlagen: Update-Konto")));

    // Now the other way round: the upload login is right and the update login wrong.
    values.uploadPassword = "technik-pw#1";
    values.updatePassword = "falsch";
    Fill(form, values);
    QVERIFY(CheckLogins(form));
    QVERIFY2(Status(form).startsWith(QStringLiteral("Anmeldung fehlgeschlagen: Update-Konto programm")),
             qPrintable(Status(form)));
    QVERIFY(!Status(form).contains(QStringLiteral("fehlgeschlagen: Upload-Konto")));

    // With both pairs right, the same form has to move from failure to success without being
    // reopened.
    values.updatePassword = "programm pw";
    Fill(form, values);
    QVERIFY(CheckLogins(form));
    QVERIFY2(Status(form).startsWith(QStringLiteral("Anmeldung erfolgreich.")), qPrintable(Status(form)));
    // Neither the status nor any field shows a password in clear.
    QVERIFY(!Status(form).contains(QStringLiteral("technik-pw")));
    QCOMPARE(Child<QLineEdit>(form, "uploadPasswordEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>(form, "updatePasswordEdit")->echoMode(), QLineEdit::Password);

    QTest::mouseClick(Child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    // The form sets this result only when it closes as accepted, so a refused save would fail here
    // before the file is read.
    QCOMPARE(form.result(), static_cast<int>(QDialog::Accepted));
    // Without a named file the loader searches the usual places, so this also proves that a later
    // start finds what the form saved.
    auto loaded = LoadServerSettings(std::nullopt);
    // error() may be asked only when there is no value, hence the choice inside the message.
    QVERIFY2(loaded.has_value(), loaded ? "" : loaded.error().message.c_str());
    QCOMPARE(loaded->source, start.UserFile());
    QCOMPARE(loaded->host, server->host());
    QCOMPARE(loaded->port, server->port());
    // FormValues has no field for TLS; this is what the form saves when nobody touches that
    // setting.
    QCOMPARE(loaded->tls, TlsMode::kOff);
    QCOMPARE(loaded->uploadUser, std::string("technik"));
    QCOMPARE(loaded->uploadPassword, std::string("technik-pw#1"));
    QCOMPARE(loaded->updateUser, std::string("programm"));
    QCOMPARE(loaded->updatePassword, std::string("programm pw"));
    QCOMPARE(loaded->updatePublicKey, std::string(kPublicKey));
    QVERIFY(loaded->warnings.empty());
    // The file holds passwords in readable form, so both it and the folder created for it must be
    // closed to other users.
    QCOMPARE(Mode(start.UserFile()), 0600u);
    QCOMPARE(Mode(start.UserFile().parent_path()), 0700u);
    // Only the file itself is left in the folder, no temporary copy.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(start.UserFile().parent_path())) ++entries;
    QCOMPARE(entries, 1);
  }

  // The update account is optional as a whole: part of it is refused and
  // writes nothing; none of it saves the upload account alone.
  // A stop ends the operation it was asked for, and nothing after it: the
  // login check right after a stopped backup logs in.
  void ALoginCheckAfterAStoppedOperationLogsIn() {
    FirstStart start;
    auto server = StartServer(test::FtpServerProgram::kPyftpdlib);
    RecordingServices services;
    // Written by the worker thread and read by the test's thread, so it has to be atomic.
    std::atomic<bool> running{false};
    // Stands in for a long operation: it reports that it has begun and then ends only when a stop
    // is requested. The short sleep keeps the loop from using a whole processor core.
    services.body = [&](const OperationRequest&, OperationContext&) {
      running = true;
      while (!OperationCancel().IsRequested()) QThread::msleep(5);
      return OperationOutcome::kFailed;
    };
    // Auto-close is off because the callback answers the question itself, with the button labelled
    // "Ja". Windows that are not message boxes are left alone.
    ModalWatcher watcher(false, [](QDialog& window) {
      auto* box = qobject_cast<QMessageBox*>(&window);
      if (box == nullptr) return;
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Ja")) {
          // Queued, so the click happens after the watcher's callback has returned and the box
          // does not close while the watcher is still handling it.
          QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        }
      }
    });
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    dialog.StartOperation(OperationKind::kEepBackup);
    // Esc must arrive while the operation is running; sent earlier, it could meet an idle dialog
    // and simply close it.
    QTRY_VERIFY(running.load());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(finished.wait());
    // The outcome is the signal's first argument and comes from the body's return value, which
    // shows that the body left its loop.
    QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), OperationOutcome::kFailed);
    // The worker and this test reach the same stop request through OperationCancel(). If it were
    // still set after the operation, the next task to ask would take it for its own.
    QVERIFY(!OperationCancel().IsRequested());

    // The form has the dialog as its parent but is also a local object. It is declared later and
    // so destroyed first, which keeps the parent from deleting it a second time.
    ServerSettingsDlg form(nullptr, start.UserFile(), {}, &dialog);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Fill(form, {server->host(), server->port(), "technik", "technik-pw#1", "programm", "programm pw", kPublicKey});
    QVERIFY(CheckLogins(form));
    QVERIFY2(Status(form).startsWith(QStringLiteral("Anmeldung erfolgreich.")), qPrintable(Status(form)));
  }

  void UpdateAccountIsAllOrNone() {
    FirstStart start;
    ServerSettingsDlg form(nullptr, start.UserFile(), std::nullopt);
    // A user name without password and key is the incomplete case. No login check comes before the
    // save, so the form has to find this by itself.
    Fill(form, {"ftp.example.com", 2121, "technik", "pw", "programm", "", ""});
    QTest::mouseClick(Child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    QCOMPARE(Status(form), QStringLiteral("Update-Konto: Benutzer, Passwort und öffentlicher Schlüssel gehören "
                                          "zusammen – alle drei angeben oder keines."));
    QVERIFY(!fs::exists(start.UserFile()));

    // The refusal left the form open, so the same form is corrected and saved again, this time
    // with the whole update account empty.
    Fill(form, {"ftp.example.com", 2121, "technik", "pw", "", "", ""});
    QTest::mouseClick(Child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    QCOMPARE(form.result(), static_cast<int>(QDialog::Accepted));
    // The file must not even contain empty update entries. The loader's result below shows that
    // the file exists and is complete without them.
    QVERIFY(ReadText(start.UserFile()).find("update_") == std::string::npos);
    auto loaded = LoadServerSettings(std::nullopt);
    QVERIFY2(loaded.has_value(), loaded ? "" : loaded.error().message.c_str());
    QCOMPARE(loaded->port, 2121);
    QVERIFY(loaded->updateUser.empty());
  }

  // The packaged program never replaces itself: its form does not ask for
  // the update account, saves without one, and keeps one already in force.
  void PackagedFormDoesNotOfferTheUpdateAccount() {
    FirstStart start;
    ServerSettingsDlg form(nullptr, start.UserFile(), std::nullopt, nullptr,
                           ServerSettingsDlg::UpdateAccount::kHidden);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!Child<QWidget>(form, "updateGroup")->isVisible());
    // The counterpart to the check above: a visible upload field proves that the form is on screen
    // and only the update group is missing.
    QVERIFY(Child<QWidget>(form, "uploadUserEdit")->isVisible());
    // The update fields still exist while hidden, so Fill finds them; their values stay empty.
    Fill(form, {"ftp.example.com", 2121, "technik", "pw", "", "", ""});
    QTest::mouseClick(Child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    QCOMPARE(form.result(), static_cast<int>(QDialog::Accepted));
    QVERIFY(ReadText(start.UserFile()).find("update_") == std::string::npos);

    // Settings already in force that include an update account the hidden form cannot show.
    ServerSettings current;
    current.host = "ftp.example.com";
    current.uploadUser = "technik";
    current.uploadPassword = "pw";
    current.updateUser = "programm";
    current.updatePassword = "programm pw";
    current.updatePublicKey = kPublicKey;
    // Saves to the same file as the first form, which wrote no update entries, so an update user
    // found there afterwards must come from this second save.
    ServerSettingsDlg again(&current, start.UserFile(), std::nullopt, nullptr, ServerSettingsDlg::UpdateAccount::kHidden);
    // This form is never shown, and isVisible() would be false for every child. isHidden() tells
    // whether the group itself was hidden.
    QVERIFY(Child<QWidget>(again, "updateGroup")->isHidden());
    QTest::mouseClick(Child<QPushButton>(again, "saveButton"), Qt::LeftButton);
    QCOMPARE(again.result(), static_cast<int>(QDialog::Accepted));
    auto loaded = LoadServerSettings(std::nullopt);
    QVERIFY2(loaded.has_value(), loaded ? "" : loaded.error().message.c_str());
    QCOMPARE(loaded->updateUser, std::string("programm"));
  }

  // Below the key field, the id of each key it holds, as the publisher's
  // .pub files and `ferrowick doctor` name them.
  void KeyIdsAreShownUnderTheKeyField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    const QString first = QString::fromLatin1(kPublicKey);
    const QString second = QStringLiteral("RWRomS9eSEZ/p/+2VR6BLz4g9qkk2c/W8Le69HoD9LwrjhwlfyIKOC4s");
    QTest::newRow("one key") << first << QStringLiteral("Schlüssel-ID: E7620F1842B4E81F");
    // Keys are separated by blanks, and two in a row count as one gap. With more than one key the
    // label changes to the plural.
    QTest::newRow("two keys") << first + QStringLiteral("  ") + second
                              << QStringLiteral("Schlüssel-IDs: E7620F1842B4E81F, A77F46485E2F9968");
    // Repeated keys count as well: there are only two different ones here, but four entries exceed
    // the limit of three.
    QTest::newRow("four keys") << first + " " + second + " " + first + " " + second
                               << QStringLiteral("Schlüssel ungültig: update_public_key nennt 4 Schlüssel, höchstens 3 sind erlaubt");
    // One broken entry replaces the whole line with the error; the id of the good key before it is
    // not shown.
    QTest::newRow("a broken key") << first + QStringLiteral(" RWQ-not-base64")
                                  << QStringLiteral("Schlüssel ungültig: der öffentliche Schlüssel ist kein gültiges Base64 von 42 Bytes");
    QTest::newRow("empty") << QString() << QString();
  }

  void KeyIdsAreShownUnderTheKeyField() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    FirstStart start;
    ServerSettingsDlg form(nullptr, start.UserFile(), std::nullopt);
    auto* edit = Child<QLineEdit>(form, "publicKeyEdit");
    // Puts an invalid text in first, so the label has something to get rid of. In the empty row
    // nothing is typed afterwards, and the Delete key alone has to clear the label.
    edit->setText(QStringLiteral("RWQ-something-else"));
    // Ctrl+A and Delete empty the field by key events, the way a user would, and not by a direct
    // call.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    QCOMPARE(Child<QLabel>(form, "keyIdsLabel")->text(), shown);
  }

  // The hider is a plain word that the test turns into a file or a variable, because the temporary
  // path is not known when the rows are made. Only the leading slash of the path can be expected
  // here.
  void HidingFileIsNamed_data() {
    QTest::addColumn<QString>("hider");
    QTest::addColumn<QString>("expectedStart");
    QTest::newRow("nothing in the way") << "" << "";
    QTest::newRow("ferrowick.conf in the working folder") << "working folder" << "Hinweis: /";
    QTest::newRow("$FERROWICK_CONFIG") << "environment" << "Hinweis: $FERROWICK_CONFIG nennt /";
  }

  // The form tells when a file read earlier would hide the one it saves.
  void HidingFileIsNamed() {
    QFETCH(QString, hider);
    QFETCH(QString, expectedStart);
    FirstStart start;
    // Stays empty in the first row, which then expects no notice at all.
    fs::path hiding;
    if (hider == "working folder") {
      hiding = start.folder.Path() / "ferrowick.conf";
      // The stream closes at the end of the statement. A bare section header is enough, since the
      // file only has to be there.
      std::ofstream(hiding) << "[server]\n";
    } else if (hider == "environment") {
      // This file is never created: naming it in the variable is enough for the notice to appear.
      hiding = start.folder.Path() / "elsewhere.conf";
      start.environment.Set("FERROWICK_CONFIG", hiding.string());
    }
    // Has to follow the set-up above, because the lookup reads the folder and the variable at the
    // time of the call. The file to save stays the user's own in all three rows.
    const ServerSettingsPlace place = StandardServerSettingsPlace({});
    QCOMPARE(place.file, start.UserFile());
    ServerSettingsDlg form(nullptr, place.file, place.hiding);
    auto* notice = Child<QLabel>(form, "hidingLabel");
    // isVisibleTo() answers whether the label would show if the form did, so the form need not be
    // opened.
    QCOMPARE(notice->isVisibleTo(&form), !hiding.empty());
    if (!hiding.empty()) {
      QVERIFY2(notice->text().startsWith(expectedStart), qPrintable(notice->text()));
      QVERIFY(notice->text().contains(QString::fromStdString(hiding.string())));
    }
  }

  // A first start: the dialog opens the form by itself; once it is saved the
  // next operation uses the new server, with no restart.
  void FirstStartFormFeedsTheOperations() {
    FirstStart start;
    auto server = StartServer(test::FtpServerProgram::kPyftpdlib);
    // The standard services are kept for loading the settings and opening the form. Those that
    // would touch serial ports, the program path or old update files are replaced.
    DialogServices services = StandardQtDialogServices();
    services.listPorts = [] { return std::vector<SerialPortInfo>{}; };
    services.resolveProgramPath = []() -> Result<fs::path> { return fs::path("/opt/ferrowick/bin/ferrowick"); };
    services.removeUpdateLeftovers = [](const fs::path&) {};
    std::optional<ServerSettings> seen;
    // Runs on the worker thread. The settings are copied because the test looks at them after the
    // operation, when the context is no longer its to use; without a server the pointer is null
    // and nothing is copied.
    services.runOperation = [&seen](const OperationRequest&, OperationContext& context) {
      if (context.server != nullptr) seen = *context.server;
      return OperationOutcome::kCompleted;
    };
    CFerrowickUpdaterDlg dialog(std::move(services));
    // Nothing is configured yet, which is the condition for the form to open by itself once the
    // dialog is shown.
    QVERIFY(!dialog.Server().has_value());

    bool formSeen = false;
    // Created before show() so that it is already watching when the form opens. The form runs its
    // own event loop, so it has to be filled and saved from this callback; the save closes it and
    // lets the dialog go on.
    ModalWatcher watcher(false, [&](QDialog& window) {
      auto* form = qobject_cast<ServerSettingsDlg*>(&window);
      if (form == nullptr) return;
      formSeen = true;
      Fill(*form, {server->host(), server->port(), "technik", "technik-pw#1", "", "", ""});
      QTest::mouseClick(Child<QPushButton>(*form, "saveButton"), Qt::LeftButton);
    });
    dialog.show();
    // Both parts are needed: before the form opens there is no modal window either, so the second
    // condition alone would be true too early.
    QTRY_VERIFY_WITH_TIMEOUT(formSeen && QApplication::activeModalWidget() == nullptr, 10000);
    QVERIFY(dialog.Server().has_value());
    QCOMPARE(dialog.Server()->source, start.UserFile());

    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
    // Uses the dialog that was there before the form was saved, so the server seen by the
    // operation cannot come from a fresh start.
    dialog.StartOperation(OperationKind::kUpdate);
    QVERIFY(finished.wait());
    QVERIFY(seen.has_value());
    QCOMPARE(seen->host, server->host());
    QCOMPARE(seen->port, server->port());
    QCOMPARE(seen->uploadUser, std::string("technik"));
  }

  // `ferrowick --port P --settings F --server-config C` with no command: the
  // dialog preselects P, reads F (device name and backup root in edit 1012)
  // and takes its server from C; no fk.ini appears in the working folder.
  void CommandLineOptionsReachTheDialog() {
    FirstStart start;
    // Both files lie in a subfolder that only the command line names, so finding their values
    // proves that the options were followed.
    const fs::path ini = start.folder.Path() / "bench" / "station.ini";
    fs::create_directories(ini.parent_path());
    // The port in this file differs from the one given by --port, which shows later which of the
    // two wins. The root has no trailing slash, so the dialog has to add the separator.
    std::ofstream(ini, std::ios::binary)
        << "$Path\r\n/srv/fk-backups\r\n$Port\r\n/dev/ttyS0\r\n$Name\r\nFK-Nord\r\n";
    const fs::path conf = start.folder.Path() / "bench" / "site.conf";
    ServerSettings site;
    site.host = "ftp.bench.example";
    site.port = 2121;
    site.uploadUser = "technik";
    site.uploadPassword = "pw";
    QVERIFY(WriteServerSettings(conf, site).has_value());

    // Owns the texts that argv points to, so it must not be changed or destroyed while argv is in
    // use.
    std::vector<std::string> arguments{"ferrowick", "--port", "/dev/ttyUSB3", "--settings", ini.string(),
                                       "--server-config", conf.string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    GlobalOptions options;
    // No value means that no command was run and the program should open its dialog; the options
    // read on the way are left in the structure passed in.
    QVERIFY(!RunCommandLine(static_cast<int>(argv.size()), argv.data(), &options).has_value());

    DialogServices services =
        StandardQtDialogServices({options.port, options.settings, options.serverConfig, options.trace});
    // Both ports are offered, so choosing ttyUSB3 comes from --port and not from a lack of
    // alternatives.
    services.listPorts = [] {
      return std::vector<SerialPortInfo>{{"/dev/ttyS0", "", ""}, {"/dev/ttyUSB3", "", ""}};
    };
    services.resolveProgramPath = []() -> Result<fs::path> { return fs::path("/opt/ferrowick/bin/ferrowick"); };
    services.removeUpdateLeftovers = [](const fs::path&) {};
    CFerrowickUpdaterDlg dialog(std::move(services));
    auto* combo = Child<QComboBox>(dialog, "portCombo");
    QCOMPARE(combo->currentText(), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(Child<QLineEdit>(dialog, "backupPathEdit")->text(), QStringLiteral("/srv/fk-backups/FK-Nord"));
    QCOMPARE(dialog.State().deviceName, std::string("FK-Nord"));
    // With a settings file named, the default one must not be created beside it.
    QVERIFY(!fs::exists(start.folder.Path() / "fk.ini"));
    QVERIFY(dialog.Server().has_value());
    QCOMPARE(dialog.Server()->source, conf);
    QCOMPARE(dialog.Server()->host, std::string("ftp.bench.example"));
    // The form edits the named file, the one in force.
    QCOMPARE(StandardServerSettingsPlace(options.serverConfig).file, conf);
  }
};

// Adds the class to the list before main() starts. The variable is static to this file, so other
// test files can use the same name for theirs.
static RegisterTestClass<ServerSettingsEndToEndTest> registration("ServerSettingsEndToEndTest");

}  // namespace fw::apptest

#include "server_settings_end_to_end_test.moc"
