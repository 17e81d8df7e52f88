#include <QCheckBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ferrowick_updater_dlg.h"
#include "app/standard_services.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "core/state.h"
#include "outbox/outbox.h"
#include "history/service_history.h"
#include "dialog_test_support.h"
#include "qt_test_registry.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/sim_process.h"

namespace fw::apptest {
namespace {

using test::ReadWholeFile;

// The upload account and the update account; the update account offers this
// very build, so the self-update check finds nothing to do.
std::unique_ptr<test::FtpServer> StartServer() {
  test::FtpServerOptions options;
  test::FtpTestAccount upload;
  upload.user = "technik";
  upload.password = "technik-pw";
  upload.writable = true;
  test::FtpTestAccount update;
  update.user = "programm";
  update.password = "programm-pw";
  update.files.push_back({std::to_string(kProgramBuild) + ".exe", "current build"});
  options.accounts = {upload, update};
  return test::FtpServer::Start(options);
}

std::filesystem::path HistoryIn(const std::filesystem::path& folder) { return folder / "history.jsonl"; }

// The program's own parts, with the server and the program file of the test.
// The self-update compares with a file in the working folder and must never
// touch the test program itself.
DialogServices ServicesFor(const test::FtpServer& server, const std::filesystem::path& folder) {
  const std::filesystem::path programPath = folder / "ferrowick";
  std::ofstream(programPath) << "program";
  DialogServices services = StandardQtDialogServices();
  services.listPorts = [] { return std::vector<SerialPortInfo>{}; };
  services.resolveProgramPath = [programPath]() -> Result<std::filesystem::path> { return programPath; };
  services.loadServerSettings = [&server]() -> Result<ServerSettings> {
    return server.Settings("technik", "programm");
  };
  services.startProgram = [](const std::filesystem::path&) { return false; };
  services.historyFile = [file = HistoryIn(folder)] { return file; };
  return services;
}

// The single record of the service history in `folder`.
std::optional<HistoryRecord> OnlyRecord(const std::filesystem::path& folder) {
  auto entries = ReadHistory(HistoryIn(folder));
  if (!entries || entries->size() != 1) return std::nullopt;
  return entries->front().record;
}

// Drags `file` onto the middle of the dialog and drops it there, as a file
// manager does; false when the dialog refuses the drag.
bool DropOnto(CFerrowickUpdaterDlg& dialog, const std::filesystem::path& file) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  const QPoint middle(dialog.width() / 2, dialog.height() / 2);
  QDragEnterEvent enter(middle, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(middle), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &drop);
  return true;
}

QStringList Texts(const std::vector<SeenMessageBox>& seen) {
  QStringList texts;
  for (const SeenMessageBox& box : seen) texts << box.text;
  return texts;
}

}  // namespace

// The real dialog with the real operations, serial port and FTP client,
// against fk-sim on a pseudo-terminal and the test FTP server.
class DialogEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  // A click on "Update": the log is read with a moving progress bar and
  // stored on the server, the device hears that it was stored, and no
  // message box interrupts.
  void UpdateStoresLogWithMovingProgress() {
    constexpr std::size_t kLogBytes = 60000;
    const std::string programFile = std::to_string(kProgramBuild) + ".exe";
    auto server = StartServer();
    // Paced so the read lasts long enough for the bar to show steps; the
    // firmware version below 262 ends the update after the log.
    test::SimProcessOptions simOptions;
    simOptions.extraArguments = {"--pace-baud", "2000000"};
    test::SimProcess sim(nlohmann::json::parse(R"({
        "identity": {"device_number": "12 34 56 78 9A", "firmware_version": 261},
        "log": {"size": 60000, "pattern": "text"}
      })"),
                         simOptions);

    TemporaryWorkingFolder folder;
    folder.WriteSettings(sim.PortPath());
    DialogServices services = ServicesFor(*server, folder.Path());
    CFerrowickUpdaterDlg dialog(std::move(services));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ModalWatcher watcher(true);
    auto* progress = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QList<int> values;
    int largestMaximum = 0;
    connect(progress, &QProgressBar::valueChanged, this, [&](int value) {
      values << value;
      largestMaximum = std::max(largestMaximum, progress->maximum());
    });
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);

    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("updateButton")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));

    QCOMPARE(Texts(watcher.Seen()), QStringList{});
    QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), OperationOutcome::kCompleted);

    // The bar counted the log's bytes and showed steps between empty and
    // full, never going back during the read.
    QCOMPARE(largestMaximum, static_cast<int>(kLogBytes));
    const qsizetype full = values.indexOf(static_cast<int>(kLogBytes));
    QVERIFY2(full > 0, qPrintable(QStringLiteral("progress values: %1").arg(values.size())));
    int steps = 0;
    for (qsizetype i = 1; i <= full; ++i) {
      QVERIFY(values[i] >= values[i - 1]);
      if (values[i] > 0 && values[i] < static_cast<int>(kLogBytes)) ++steps;
    }
    QVERIFY2(steps >= 2, qPrintable(QStringLiteral("only %1 steps between empty and full").arg(steps)));

    QVERIFY(sim.WaitForCommand("log-stored-0x71"));
    QCOMPARE(sim.Commands(), (std::vector<std::string>{"identify", "log", "log-stored-0x71"}));
    const std::filesystem::path logFolder = server->Home("technik") / "123456789A" / "logit";
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder)) logs.push_back(entry.path());
    QCOMPARE(logs.size(), std::size_t{1});
    QCOMPARE(logs[0].extension().string(), std::string(".txt"));
    const std::vector<std::uint8_t> expected = test::SimGeneratedBytes(kLogBytes, "text");
    QVERIFY(ReadWholeFile(logs[0]) == std::string(expected.begin(), expected.end()));
    QVERIFY(!dialog.IsBusy());
  }

  // "EEP BACKUP" with the upload ticked: every module into a new local
  // folder, the folder on the server, and "FERTIG !" as the only message.
  void BackupStoresModulesAndUploads() {
    auto server = StartServer();
    test::SimProcess sim(nlohmann::json::parse(R"({
        "identity": {"device_number": "12 34 56 78 9A", "firmware_version": 262},
        "log": {"lines": ["2026-01-12 06:00:00 Start"]},
        "modules": [{"name": "Config", "data": {"size": 64}}, {"name": "Zaehler", "data": {"size": 1000}}]
      })"));
    TemporaryWorkingFolder folder;
    folder.WriteSettings(sim.PortPath());
    CFerrowickUpdaterDlg dialog(ServicesFor(*server, folder.Path()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ModalWatcher watcher(true);
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);

    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("backupButton")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));

    QCOMPARE(Texts(watcher.Seen()), QStringList{QStringLiteral("FERTIG !")});
    QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), OperationOutcome::kCompleted);
    // The one stamp folder the backup made, under the root and name of fk.ini.
    std::vector<std::filesystem::path> stampFolders;
    for (const auto& entry : std::filesystem::directory_iterator("bak/FK1")) stampFolders.push_back(entry.path());
    QCOMPARE(stampFolders.size(), std::size_t{1});
    const std::filesystem::path backupFolder = stampFolders[0];
    QVERIFY(std::filesystem::is_directory(backupFolder));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(backupFolder)) ++files;
    QCOMPARE(files, std::size_t{2});
    const std::vector<std::string> commands = sim.Commands();
    QCOMPARE(std::count(commands.begin(), commands.end(), std::string("module")), std::ptrdiff_t{2});
    // The stamp folder with both files is on the server too.
    std::size_t uploaded = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server->Home("technik"))) {
      if (entry.is_regular_file() && entry.path().parent_path().filename() == backupFolder.filename()) ++uploaded;
    }
    QCOMPARE(uploaded, std::size_t{2});

    // The run is in the service history with both modules as saved.
    const std::optional<HistoryRecord> record = OnlyRecord(folder.Path());
    QVERIFY(record.has_value());
    QCOMPARE(record->operation, std::string(kHistoryBackup));
    QCOMPARE(record->outcome, std::string(kHistoryCompleted));
    QCOMPARE(record->exitStatus, 0);
    QCOMPARE(record->deviceNumber.value_or(""), std::string("123456789A"));
    QCOMPARE(record->port, sim.PortPath());
    QCOMPARE(record->modules.size(), std::size_t{2});
    for (const ModuleCopy& module : record->modules) {
      const auto bytes = test::ReadFileBytes(backupFolder / (std::to_string(module.index) + "_" + module.name + ".bin"));
      QCOMPARE(module.sha256, Sha256Hex(bytes));
      QCOMPARE(module.bytes, std::uint64_t{bytes.size()});
    }
  }

  // "EEP BACKUP" while the server hangs: the old box, then the question.
  // "Nein" ends as the backup always has, with nothing read; "Ja" backs up
  // every module, puts log and folder into the outbox, says so after
  // "FERTIG !", and the title bar counts what waits.
  void BackupWithoutServerAsksFirst() {
    auto server = StartServer();
    TemporaryWorkingFolder folder;
    const std::filesystem::path outbox = folder.Path() / "outbox";
    qputenv("FERROWICK_OUTBOX", QByteArray::fromStdString(outbox.string()));
    server->Pause();
    for (const bool yes : {false, true}) {
      test::SimProcess sim(nlohmann::json::parse(R"({
          "identity": {"device_number": "12 34 56 78 9A", "firmware_version": 262},
          "log": {"lines": ["2026-01-12 06:00:00 Start"]},
          "modules": [{"name": "Config", "data": {"size": 64}}, {"name": "Zaehler", "data": {"size": 1000}}]
        })"));
      folder.WriteSettings(sim.PortPath());
      DialogServices services = ServicesFor(*server, folder.Path());
      services.loadServerSettings = [&server]() -> Result<ServerSettings> {
        ServerSettings settings = server->Settings("technik", "programm");
        settings.timeouts.connect = std::chrono::seconds(1);
        return settings;
      };
      CFerrowickUpdaterDlg dialog(std::move(services));
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      const QString title = dialog.windowTitle();
      // The question is answered, every other box confirmed.
      ModalWatcher watcher(false, [yes](QDialog& open) {
        auto* box = qobject_cast<QMessageBox*>(&open);
        QVERIFY(box != nullptr);
        QAbstractButton* button = box->button(QMessageBox::Ok);
        if (button == nullptr) button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
        QVERIFY(button != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
      });
      QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);
      QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("backupButton")), Qt::LeftButton);
      QVERIFY(finished.wait(60000));
      QVERIFY(sim.WaitForCommand("end-0xA0"));

      const auto seen = watcher.Seen();
      QVERIFY(seen.size() >= 2);
      QCOMPARE(seen[0].text, QStringLiteral("keine Internetverbindung!\n   - UPDATE1 abgebrochen"));
      QCOMPARE(seen[1].text, QString::fromUtf8(messages::kOfflineBackupQuestion.data(),
                                               static_cast<qsizetype>(messages::kOfflineBackupQuestion.size())));
      QCOMPARE(seen[1].buttons, QMessageBox::Yes | QMessageBox::No);
      if (!yes) {
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), OperationOutcome::kFailed);
        QCOMPARE(sim.Commands(), (std::vector<std::string>{"identify", "log", "end-0xA0"}));
        QVERIFY(!std::filesystem::exists(outbox) || std::filesystem::is_empty(outbox));
        QCOMPARE(dialog.windowTitle(), title);
        continue;
      }
      QCOMPARE(seen.size(), std::size_t{3});
      QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), OperationOutcome::kCompleted);
      QVERIFY2(seen[2].text.startsWith(QStringLiteral("FERTIG !\n")), qPrintable(seen[2].text));
      QVERIFY2(seen[2].text.endsWith(QString::fromUtf8("1 Eintrag wartet im Postausgang auf den Server.")),
               qPrintable(seen[2].text));
      QVERIFY(!seen[2].text.contains(QStringLiteral("Hochgeladen")));
      const std::vector<std::string> commands = sim.Commands();
      QCOMPARE(std::count(commands.begin(), commands.end(), std::string("module")), std::ptrdiff_t{2});
      QCOMPARE(OutboxWaiting(outbox), std::size_t{1});
      QVERIFY2(dialog.windowTitle().endsWith(QString::fromUtf8("1 Eintrag wartet im Postausgang auf den Server.")),
               qPrintable(dialog.windowTitle()));
      QVERIFY(!std::filesystem::exists(server->Home("technik") / "123456789A"));
    }
    server->Resume();
    qunsetenv("FERROWICK_OUTBOX");
  }

  // A file dropped onto the dialog is written into the device under the
  // next module number.
  void DroppedFileIsWritten() {
    auto server = StartServer();
    test::SimProcess sim(nlohmann::json::parse(R"({
        "identity": {"device_number": "12 34 56 78 9A", "module_count": 3}
      })"));
    TemporaryWorkingFolder folder;
    folder.WriteSettings(sim.PortPath());
    const std::filesystem::path file = folder.Path() / "3_Config.bin";
    std::ofstream(file, std::ios::binary) << std::string(100, '\x2A');
    CFerrowickUpdaterDlg dialog(ServicesFor(*server, folder.Path()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ModalWatcher watcher(true);
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);

    QVERIFY(DropOnto(dialog, file));
    QVERIFY(finished.wait(60000));

    QCOMPARE(Texts(watcher.Seen()), QStringList{});
    QVERIFY(sim.WaitForCommand("write-image"));
    const std::vector<test::SimStoredImage> images = sim.StoredImages();
    QCOMPARE(images.size(), std::size_t{1});
    // Size code 8 for 64 to 127 bytes, the module name, then the data.
    std::string expected(16, '\0');
    expected[0] = 8;
    expected.replace(1, 6, "Config");
    expected += std::string(100, '\x2A');
    QVERIFY(std::string(images[0].image.begin(), images[0].image.end()) == expected);

    // The write is in the service history with the bytes the device got.
    const std::optional<HistoryRecord> record = OnlyRecord(folder.Path());
    QVERIFY(record.has_value());
    QCOMPARE(record->operation, std::string(kHistoryWrite));
    QCOMPARE(record->outcome, std::string(kHistoryCompleted));
    QCOMPARE(record->images.size(), std::size_t{1});
    QCOMPARE(record->images[0].sha256, Sha256Hex(images[0].framed));
  }

  void CheckedDropShowsWhetherTheDeviceHoldsTheImage_data() {
    QTest::addColumn<bool>("dropsAByte");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<OperationOutcome>("outcome");
    QTest::newRow("device keeps the image") << false << QStringList{} << OperationOutcome::kCompleted;
    QTest::newRow("device loses a byte")
        << true
        << QStringList{QStringLiteral("Prüfung nach dem Schreiben fehlgeschlagen:\nModul 4 weicht ab Byte 20 vom "
                                      "Image ab (geschrieben 0x2A, gelesen 0x2B; Modul 115 Bytes, Image 116 Bytes)")}
        << OperationOutcome::kFailed;
  }

  // With the hidden "Drop prüfen" box on, a drop is read back from the
  // device and a difference is shown in a box.
  void CheckedDropShowsWhetherTheDeviceHoldsTheImage() {
    QFETCH(bool, dropsAByte);
    QFETCH(QStringList, messages);
    QFETCH(OperationOutcome, outcome);
    auto server = StartServer();
    nlohmann::json config = nlohmann::json::parse(R"({
        "identity": {"device_number": "12 34 56 78 9A", "module_count": 3},
        "image_write": {"keep_as_module": true}
      })");
    if (dropsAByte) config["faults"] = {{{"command", "write-image"}, {"action", "drop_byte"}, {"at", 20}}};
    test::SimProcess sim(config);
    TemporaryWorkingFolder folder;
    folder.WriteSettings(sim.PortPath());
    const std::filesystem::path file = folder.Path() / "3_Config.bin";
    // 0x2A bytes, then 0x2B from data byte 5 (image byte 21) on.
    std::ofstream(file, std::ios::binary) << std::string(5, '\x2A') << std::string(95, '\x2B');
    CFerrowickUpdaterDlg dialog(ServicesFor(*server, folder.Path()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The service box is hidden; a click reaches it as a click signal.
    auto* readBack = dialog.findChild<QCheckBox*>(QStringLiteral("readBackCheck"));
    QVERIFY(readBack != nullptr);
    readBack->click();
    QVERIFY(readBack->isChecked());
    ModalWatcher watcher(true);
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);

    QVERIFY(DropOnto(dialog, file));
    QVERIFY(finished.wait(60000));

    QCOMPARE(Texts(watcher.Seen()), messages);
    QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), outcome);
    QVERIFY(readBack->isChecked());
    sim.Stop();
    QCOMPARE(sim.Commands(), (std::vector<std::string>{"identify", "write-image", "identify", "module"}));
  }

  void StoppingTheCheckedDropDuringTheReadBackLeavesItUnchecked_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Esc") << false;
    QTest::newRow("close box") << true;
  }

  // "Drop prüfen" stopped while the module is read back: "Ja" to the
  // question, the module on the wire read whole, then the run ends
  // stopped with the write unchecked, never as a completed, checked write.
  void StoppingTheCheckedDropDuringTheReadBackLeavesItUnchecked() {
    QFETCH(bool, closeBox);
    // The stop stays asked for until the next operation starts; the tests
    // after this one in the process must not inherit it.
    struct StopCleared {
      ~StopCleared() { OperationCancel().Reset(); }
    } cleared;
    auto server = StartServer();
    nlohmann::json config = nlohmann::json::parse(R"({
        "identity": {"device_number": "12 34 56 78 9A", "module_count": 3},
        "image_write": {"keep_as_module": true}
      })");
    test::SimProcessOptions paced;
    paced.extraArguments = {"--pace-baud", "57600"};
    test::SimProcess sim(config, paced);
    TemporaryWorkingFolder folder;
    folder.WriteSettings(sim.PortPath());
    // About 1.4 s each way at the line rate.
    const std::filesystem::path file = folder.Path() / "3_Config.bin";
    std::ofstream(file, std::ios::binary) << std::string(8000, '\x2A');
    CFerrowickUpdaterDlg dialog(ServicesFor(*server, folder.Path()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<QCheckBox*>(QStringLiteral("readBackCheck"))->click();
    // "Ja" to the question; every other box is confirmed as it comes.
    ModalWatcher watcher(false, [](QDialog& window) {
      auto* box = qobject_cast<QMessageBox*>(&window);
      if (box == nullptr || box->buttons().isEmpty()) return;
      QAbstractButton* answer = box->buttons().front();
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Ja")) answer = button;
      }
      QMetaObject::invokeMethod(answer, &QAbstractButton::click, Qt::QueuedConnection);
    });
    QSignalSpy finished(&dialog, &CFerrowickUpdaterDlg::OperationFinished);

    QVERIFY(DropOnto(dialog, file));
    QTRY_VERIFY_WITH_TIMEOUT(sim.WaitForCommand("module", 1, std::chrono::milliseconds(1)), 30000);
    if (closeBox) {
      dialog.close();
    } else {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    }
    QVERIFY(finished.count() > 0 || finished.wait(30000));

    QCOMPARE(finished.at(0).at(0).value<OperationOutcome>(), OperationOutcome::kCancelled);
    const QStringList texts = Texts(watcher.Seen());
    QVERIFY2(texts.size() >= 2, qPrintable(texts.join(" | ")));
    QCOMPARE(texts.front(), QStringLiteral("Vorgang abbrechen?"));
    QVERIFY2(texts.back().contains(QStringLiteral("Vorgang abgebrochen")), qPrintable(texts.back()));
    QVERIFY2(texts.back().contains(QStringLiteral("Image geschrieben, aber nicht geprüft")), qPrintable(texts.back()));
    sim.Stop();
    QCOMPARE(sim.Commands(), (std::vector<std::string>{"identify", "write-image", "identify", "module"}));
    const std::optional<HistoryRecord> record = OnlyRecord(folder.Path());
    QVERIFY(record.has_value());
    QCOMPARE(QString::fromStdString(record->outcome), QStringLiteral("cancelled"));
    QVERIFY(record->verification.has_value());
    QVERIFY(!record->verification->verified);
  }
};

static RegisterTestClass<DialogEndToEndTest> registration("DialogEndToEndTest");

}  // namespace fw::apptest

#include "dialog_end_to_end_test.moc"
