// FTP server faults while the real ferrowick runs Update and the memory
// backup against fk-sim: a server that is not there, refuses the login or a
// write, breaks off or dies in the middle of a transfer, or hangs. Each case
// checks the message and exit status, that no partial file is left on the
// server under its final name, that no firmware image reached the device
// from a broken download, that the device was not told its log was stored
// when it was not, and that the next run on the same port works.

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "core/messages.h"
#include "tests/faults/fault_fixture.h"
#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

int CountOf(const Commands& commands, const std::string& name) {
  return static_cast<int>(std::count(commands.begin(), commands.end(), name));
}

std::string LocalStampFolder(const std::filesystem::path& work) {
  for (const auto& entry : std::filesystem::directory_iterator(work / "bak" / "FK1")) return entry.path().string();
  return {};
}

class ServerFaults : public FaultWorld {
 protected:
  // Waits until the server's log shows `text` (a command it received), at
  // most `timeout`.
  bool WaitForServerLog(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return WaitUntil([&] { return m_server->LogText().find(text) != std::string::npos; }, timeout, 20ms);
  }

  // Runs ferrowick while the server is stopped as soon as its log shows
  // `trigger`: a server that dies in the middle of a transfer.
  ProgramRun RunAndKillServerAt(const SimProcess& sim, std::vector<std::string> command, const std::string& trigger) {
    auto run = std::async(std::launch::async, [&] { return Run(sim, command); });
    EXPECT_TRUE(WaitForServerLog(trigger)) << "the transfer never started:\n" << m_server->LogText();
    std::this_thread::sleep_for(300ms);  // some bytes on the way
    m_server->Stop();
    return run.get();
  }

  void ExpectFailedWith(const ProgramRun& run, const std::vector<std::string>& messages) {
    EXPECT_EQ(run.exitCode, 1) << run.err;
    for (const auto& message : messages) {
      EXPECT_NE(run.err.find(message), std::string::npos) << "missing \"" << message << "\" in:\n" << run.err;
    }
    EXPECT_EQ(run.out.find("FERTIG !"), std::string::npos) << "a failure reported as done";
  }

  // No file on the server under a final name that is not whole. A server
  // that died cannot be told to delete its partial file; that one may stay
  // under the temporary ".part" name.
  void ExpectNoPartialFinalFiles(const std::filesystem::path& localBackup = {}) {
    for (const std::string& file : FilesBelow(m_server->root())) {
      if (file.ends_with(".part")) continue;
      SCOPED_TRACE(file);
      if (file.find("/logit/") != std::string::npos) {
        EXPECT_EQ(ReadWholeFile(m_server->root() / file), DeviceLogBytes());
      }
      if (file.ends_with(".bin") && !localBackup.empty() && file.find(kDeviceFolder + std::string("/")) != std::string::npos &&
          file.find(kUploadUser) != std::string::npos) {
        const auto name = std::filesystem::path(file).filename();
        EXPECT_EQ(ReadWholeFile(m_server->root() / file), ReadWholeFile(localBackup / name));
      }
    }
  }
};

// Update: the log goes up with the upload account, the firmware comes down
// with the device's own account.
TEST_F(ServerFaults, UpdateReportsEveryServerFaultAndNeverSendsAPartialImage) {
  struct Case {
    const char* name;
    ServerSetup setup;
    std::vector<std::string> messages;
    bool logStored;       // the device gets 0x71
    bool firmwareWritten; // fw.bin reaches the device whole
  };
  const std::vector<Case> cases = {
      {"login refused", WithUploadPassword("wrong-password"),
       {"keine Internetverbindung!\n   - UPDATE abgebrochen"}, false, false},
      {"write refused", WithReadOnlyUploads({kDeviceFolder}), {"Error 550"}, false, true},
      {"upload broken off (426)",
       Faulty(FtpFaultMode::kAbort, FtpFaultDirection::kUpload, 1000, 0, {"*.txt*"}),
       {"Error 426"}, false, true},
      {"upload cut short, 226 all the same",
       Faulty(FtpFaultMode::kTruncate, FtpFaultDirection::kUpload, 1000, 0, {"*.txt*"}),
       {"Error 18"}, false, true},
      {"download broken off (426)",
       Faulty(FtpFaultMode::kAbort, FtpFaultDirection::kDownload, 1500, 0, {"fw.bin"}),
       {"Firmware-Download unvollständig: fw.bin", "Übertragungsfehler - bitte erneut versuchen"}, true, false},
      {"download cut short, 226 all the same",
       Faulty(FtpFaultMode::kTruncate, FtpFaultDirection::kDownload, 1500, 0, {"fw.bin"}),
       {"Firmware-Download unvollständig: fw.bin", "Übertragungsfehler - bitte erneut versuchen"}, true, false},
  };
  for (const auto& faultCase : cases) {
    SCOPED_TRACE(faultCase.name);
    StartFaultyServer(faultCase.setup);
    SimProcess sim(FaultDevice());
    const ProgramRun run = Run(sim, {"update"});
    ExpectFailedWith(run, faultCase.messages);
    ExpectNextRunWorks(sim);
    sim.Stop();
    const Commands commands = sim.Commands();
    EXPECT_EQ(sim.CommandByteCount(0x71), faultCase.logStored ? 5 : 0);
    const auto images = sim.StoredImages();
    if (faultCase.firmwareWritten) {
      ASSERT_EQ(images.size(), 1u);
      EXPECT_EQ(std::string(images[0].framed.begin(), images[0].framed.end()), Firmware());
    } else {
      EXPECT_TRUE(images.empty()) << "an image from a broken download reached the device";
      EXPECT_EQ(CountOf(commands, "end-0xB0"), 0);
    }
    ExpectNoPartialFinalFiles();
    ExpectServerHoldsOnlyWholeFiles();
    ExpectWorkingFolderClean();
    m_server.reset();
  }
}

TEST_F(ServerFaults, UpdateWithNoServerListeningEndsTheDeviceSession) {
  UseServerAt(1);  // nothing listens on port 1
  SimProcess sim(FaultDevice());
  const ProgramRun run = Run(sim, {"update"});
  ExpectFailedWith(run, {"keine Internetverbindung!\n   - UPDATE abgebrochen"});
  ExpectNextRunWorks(sim);
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "end-0xA0", "identify"}));
  ExpectWorkingFolderClean();
}

// A server that accepts the connection and never answers: the connect
// time-out (the login included; 2 s from ferrowick.conf here) ends each of
// the two logins the run attempts (self-update check, log upload) instead of
// hanging.
TEST_F(ServerFaults, AServerThatNeverAnswersTimesOut) {
  SilentListener silent;
  ServerTimeouts timeouts;
  timeouts.connect = 2s;
  UseServerAt(silent.port(), timeouts);
  SimProcess sim(FaultDevice());
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = Run(sim, {"update"});
  const auto took = std::chrono::steady_clock::now() - started;
  ExpectFailedWith(run, {"keine Internetverbindung!\n   - UPDATE abgebrochen"});
  EXPECT_NE(run.err.find(messages::ServerFailureText(messages::ServerFailure::kTimeout)), std::string::npos) << run.err;
  EXPECT_LT(took, 60s) << "the time-outs did not fire";
  ExpectNextRunWorks(sim);
  sim.Stop();
  EXPECT_EQ(sim.CommandByteCount(0x71), 0);
}

TEST_F(ServerFaults, ServerDyingInTheMiddleOfTheFirmwareDownload) {
  StartFaultyServer(Faulty(FtpFaultMode::kSlow, FtpFaultDirection::kDownload, 0, 1000, {"fw.bin"}));
  SimProcess sim(FaultDevice());
  const ProgramRun run = RunAndKillServerAt(sim, {"update"}, "RETR fw.bin");
  ExpectFailedWith(run, {"Firmware-Download unvollständig: fw.bin", "Übertragungsfehler - bitte erneut versuchen"});
  ExpectNextRunWorks(sim);
  sim.Stop();
  EXPECT_TRUE(sim.StoredImages().empty()) << "an image from a broken download reached the device";
  EXPECT_EQ(CountOf(sim.Commands(), "end-0xB0"), 0);
  ExpectNoPartialFinalFiles();
  ExpectWorkingFolderClean();
}

TEST_F(ServerFaults, ServerDyingInTheMiddleOfTheLogUpload) {
  StartFaultyServer(Faulty(FtpFaultMode::kSlow, FtpFaultDirection::kUpload, 0, 1000, {"*.txt*"}));
  SimProcess sim(FaultDevice());
  const ProgramRun run = RunAndKillServerAt(sim, {"update"}, "STOR ");
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Error "), std::string::npos) << run.err;
  ExpectNextRunWorks(sim);
  sim.Stop();
  EXPECT_EQ(sim.CommandByteCount(0x71), 0) << "the device was told a log was stored that is not";
  ExpectNoPartialFinalFiles();
  const auto logs = FilesBelow(Uploads() / "logit");
  EXPECT_TRUE(std::all_of(logs.begin(), logs.end(), [](const std::string& f) { return f.ends_with(".part"); }));
  ExpectWorkingFolderClean();
}

// The backup: the local copy is complete and kept whatever the server does;
// the upload's failure is named.
TEST_F(ServerFaults, BackupKeepsTheWholeLocalCopyWhenTheUploadFails) {
  struct Case {
    const char* name;
    ServerSetup setup;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"write refused", WithReadOnlyUploads({kDeviceFolder}),
       {"Datensicherung unvollständig", "Log nicht auf dem Server gespeichert", "Upload:", "Error 550"}},
      {"module upload broken off (426)",
       Faulty(FtpFaultMode::kAbort, FtpFaultDirection::kUpload, 500, 0, {"2_*"}),
       {"Datensicherung unvollständig", "Upload:", "Error 426"}},
      {"module upload cut short, 226 all the same",
       Faulty(FtpFaultMode::kTruncate, FtpFaultDirection::kUpload, 500, 0, {"2_*"}),
       {"Datensicherung unvollständig", "Upload:", "Error 18"}},
  };
  for (const auto& faultCase : cases) {
    SCOPED_TRACE(faultCase.name);
    StartFaultyServer(faultCase.setup);
    SimProcess sim(FaultDevice());
    const ProgramRun run = Run(sim, {"backup"});
    ExpectFailedWith(run, faultCase.messages);
    ExpectNextRunWorks(sim);
    sim.Stop();
    EXPECT_EQ(FilesBelow(m_work / "bak").size(), 3u);
    ExpectLocalBackupFilesWhole();
    ExpectNoPartialFinalFiles(LocalStampFolder(m_work));
    ExpectServerHoldsOnlyWholeFiles();
    ExpectWorkingFolderClean();
    std::filesystem::remove_all(m_work / "bak");
    m_server.reset();
  }
}

TEST_F(ServerFaults, BackupWithNoServerMakesNoLocalFolder) {
  UseServerAt(1);
  SimProcess sim(FaultDevice());
  const ProgramRun run = Run(sim, {"backup"});
  ExpectFailedWith(run, {"keine Internetverbindung!\n   - UPDATE1 abgebrochen"});
  ExpectNextRunWorks(sim);
  EXPECT_FALSE(std::filesystem::exists(m_work / "bak"));
}

TEST_F(ServerFaults, ServerDyingInTheMiddleOfTheBackupUpload) {
  StartFaultyServer(Faulty(FtpFaultMode::kSlow, FtpFaultDirection::kUpload, 0, 1000, {"2_*"}));
  SimProcess sim(FaultDevice());
  const ProgramRun run = RunAndKillServerAt(sim, {"backup"}, "STOR 2_");
  ExpectFailedWith(run, {"Datensicherung unvollständig", "Upload:"});
  ExpectNextRunWorks(sim);
  EXPECT_EQ(FilesBelow(m_work / "bak").size(), 3u);
  ExpectLocalBackupFilesWhole();
  ExpectNoPartialFinalFiles(LocalStampFolder(m_work));
  ExpectWorkingFolderClean();
}

}  // namespace
}  // namespace fw::test
