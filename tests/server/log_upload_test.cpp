/*
 * Runs UploadLog against an FTP server started inside the test, then compares its result, the
 * files on the server's disk and the messages recorded for the user. StartServer comes first in
 * each test, because it supplies the settings that Upload logs in with and the home folder that
 * LogFolder points into. The fake clock provides the moment for both the uploaded name and the
 * expected one, so a minute that changes during a run cannot upset the comparison. The cases cover
 * repeated names, servers that refuse renaming or SIZE, failed logins, missing write rights and a
 * broken transfer.
 */
#include "server/log_upload.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/trace.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/server_accounts.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

using namespace server_accounts;

// The log name written independently of the code under test: local time,
// zero-padded, no seconds.
std::string ExpectedName(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // The stamp takes 16 characters and ".txt" four more, so a name with a four-digit year fits with
  // its terminator.
  char name[64];
  std::strftime(name, sizeof name, "%Y.%m.%d_%H.%M.txt", &local);
  return name;
}

int CountLogins(const std::string& serverLog) {
  int count = 0;
  // Each search starts one character after the last hit, so a login is counted once and the loop
  // ends; a log without logins gives 0.
  for (std::size_t at = serverLog.find("<- USER"); at != std::string::npos; at = serverLog.find("<- USER", at + 1)) {
    ++count;
  }
  return count;
}

class LogUploadTest : public ::testing::Test {
 protected:
  void StartServer(FtpServerOptions options = {}) {
    // Tests that leave the accounts empty get one upload account; the others describe their own
    // and keep it.
    if (options.accounts.empty()) options.accounts = {{kUploadUser, kUploadPassword, true, {}, {}, {}}};
    m_server = FtpServer::Start(options);
    // Read from the running server, so a test that starts a second server gets settings that match
    // it.
    m_settings = m_server->Settings(kUploadUser);
  }

  void SetLog(const std::string& bytes) { m_log.assign(bytes.begin(), bytes.end()); }

  // Stores the log under the name the operations give it at this moment.
  LogUpload Upload(TraceLog* trace = nullptr) {
    FtpTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(5);
    timeouts.stall = std::chrono::seconds(10);
    // Rebuilt for each call, so uploads at an unmoved clock all begin with the same name.
    // UploadLog can change it: after a second log in one minute it holds the name ending in
    // "_2.txt".
    m_logName = LogFileName(m_clock.WallNow());
    return UploadLog(m_log, kDevice, m_logName, m_settings, m_feedback, trace, timeouts);
  }

  fs::path LogFolder() const { return m_server->Home(kUploadUser) / kDevice / "logit"; }

  std::unique_ptr<FtpServer> m_server;
  ServerSettings m_settings;
  std::vector<std::uint8_t> m_log;
  RecordingFeedback m_feedback;
  FakeClock m_clock;
  std::string m_logName;  // the name of the last upload
};

TEST_F(LogUploadTest, StoresTheLogUnderDeviceFolderLogitWithTheStampName) {
  StartServer();
  // The fixed seed gives the same bytes in every run. They include zeros and line ends, which a
  // text-mode transfer could alter.
  std::mt19937 generator(7);
  std::string log(70000, '\0');
  for (char& byte : log) byte = static_cast<char>(generator() & 0xFF);
  SetLog(log);
  const fs::path tracePath = m_server->root() / "trace.txt";
  LogUpload result = LogUpload::kFailed;
  {
    // The inner block destroys the trace before its file is read below; the result is declared
    // outside so that it outlives the block.
    TraceLog trace(tracePath.string());
    result = Upload(&trace);
  }

  EXPECT_EQ(result, LogUpload::kStored);
  const std::string name = ExpectedName(m_clock.WallNow());
  EXPECT_EQ(m_logName, name);
  EXPECT_EQ(ReadWholeFile(LogFolder() / name), log);
  EXPECT_EQ(fs::directory_iterator(LogFolder())->path().filename(), name) << "nothing else in logit";
  EXPECT_TRUE(m_feedback.Messages().empty());
  // Making the folders and storing the log must share one login.
  EXPECT_EQ(CountLogins(m_server->LogText()), 1);
  const std::string trace = ReadWholeFile(tracePath);
  EXPECT_NE(trace.find("CWD logit"), std::string::npos);
  EXPECT_EQ(trace.find(kUploadPassword), std::string::npos);
}

// Several runs of one device in one minute: each log keeps a name of its
// own, whether the server's rename would replace the first (pyftpdlib, as
// rename(2)), refuse it (Windows' 550, the scripted server's 553), or there
// is no rename at all (a drop box), and whether the server answers SIZE or
// only the listing tells.
TEST_F(LogUploadTest, ALogNeverReplacesALogOfTheSameMinute) {
  struct Case {
    const char* label;
    FtpServerProgram program;
    bool renameReplaces;
    bool dropBox;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"rename replaces", FtpServerProgram::kPyftpdlib, true, false, {}},
      {"rename refused with Windows' words", FtpServerProgram::kPyftpdlib, false, false, {}},
      {"drop box", FtpServerProgram::kPyftpdlib, true, true, {}},
      {"rename refused, no SIZE", FtpServerProgram::kScripted, false, false, {"SIZE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FtpServerOptions options;
    options.program = c.program;
    // The two server programs take the rename behaviour through different options, and the refused
    // commands are passed on for the scripted one alone.
    if (c.program == FtpServerProgram::kScripted) {
      options.script.renameOntoExisting = c.renameReplaces;
      options.script.refused = c.refused;
    } else {
      options.renameReplaces = c.renameReplaces;
    }
    // The older file means the folder already exists and has content, and the listing below must
    // still show it.
    FtpTestAccount account{kUploadUser, kUploadPassword, true, {{std::string(kDevice) + "/logit/old.txt", "old"}}, {}, {}};
    account.dropBox = c.dropBox;
    options.accounts = {account};
    StartServer(options);
    // Drops ".txt" from the 20-character name, leaving the 16 characters to which "_2" and "_3"
    // are added.
    const std::string stamp = ExpectedName(m_clock.WallNow()).substr(0, 16);
    const std::vector<std::string> logs = {"first run", "second", "third run of the minute"};
    std::vector<std::string> names;
    // The clock stands still during the loop, so all three logs compete for one stamp. Their texts
    // differ, so an overwritten log shows up in the content check.
    for (const std::string& log : logs) {
      SetLog(log);
      ASSERT_EQ(Upload(), LogUpload::kStored) << ::testing::PrintToString(m_feedback.MessageTexts());
      names.push_back(m_logName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{stamp + ".txt", stamp + "_2.txt", stamp + "_3.txt"}));
    for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(ReadWholeFile(LogFolder() / names[i]), logs[i]);
    // Comparing the whole set of names also catches a temporary file left behind.
    EXPECT_EQ(FileNames(LogFolder()), (std::set<std::string>{"old.txt", names[0], names[1], names[2]}));
    EXPECT_TRUE(m_feedback.Messages().empty());
    // Ends this server before the next case starts its own.
    m_server.reset();
  }
}

// A drop box (store, but neither rename nor delete): the log arrives once,
// under its name, with no ".part" copy beside it.
class LogUploadDropBoxTest : public LogUploadTest, public ::testing::WithParamInterface<FtpServerProgram> {};

TEST_P(LogUploadDropBoxTest, LogArrivesOnceUnderItsName) {
  FtpServerOptions options;
  options.program = GetParam();
  FtpTestAccount account{kUploadUser, kUploadPassword, true, {}, {}, {}};
  account.dropBox = true;
  options.accounts = {account};
  StartServer(options);
  SetLog("dropped log");
  ASSERT_EQ(Upload(), LogUpload::kStored);
  const std::string name = ExpectedName(m_clock.WallNow());
  EXPECT_EQ(ReadWholeFile(LogFolder() / name), "dropped log");
  EXPECT_EQ(FileNames(LogFolder()), (std::set<std::string>{name}));
  EXPECT_TRUE(m_feedback.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, LogUploadDropBoxTest,
                         ::testing::Values(FtpServerProgram::kPyftpdlib, FtpServerProgram::kScripted),
                         FtpServerProgramName);

TEST_F(LogUploadTest, EmptyLogMakesAnEmptyFile) {
  StartServer();
  m_log.clear();
  ASSERT_EQ(Upload(), LogUpload::kStored);
  const fs::path file = LogFolder() / ExpectedName(m_clock.WallNow());
  // Checked first because file_size throws when the file is missing.
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(LogUploadTest, NoServerOrNoLoginIsResultOneWithoutAMessage) {
  StartServer();
  SetLog("log");
  struct Case {
    const char* label;
    bool stopServer;
    const char* password;
  };
  // The order matters: the stopped server is not started again, so the refused login, which needs
  // a listening server, goes first.
  for (const Case& c : {Case{"refused login", false, "wrong"}, Case{"server not listening", true, kUploadPassword}}) {
    SCOPED_TRACE(c.label);
    m_settings.uploadPassword = c.password;
    if (c.stopServer) m_server->Stop();
    EXPECT_EQ(Upload(), LogUpload::kNoConnection);
    EXPECT_TRUE(m_feedback.Messages().empty());
    EXPECT_FALSE(m_feedback.Notes().empty()) << "the command line says why";
  }
  // Neither case got past the login, so not even the device folder may exist.
  EXPECT_FALSE(fs::exists(m_server->Home(kUploadUser) / kDevice));
}

TEST_F(LogUploadTest, FolderWithoutWriteRightsShowsTheServersCode) {
  FtpServerOptions options;
  // The last field names the folder the account may not write to. It exists from the start, so the
  // refusal concerns the log itself and not the making of a folder.
  options.accounts = {{kUploadUser, kUploadPassword, true, {}, {}, {std::string(kDevice) + "/logit"}}};
  StartServer(options);
  SetLog("log");
  EXPECT_EQ(Upload(), LogUpload::kFailed);
  ASSERT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Error 550"}));
  EXPECT_TRUE(fs::is_empty(LogFolder()));
}

TEST_F(LogUploadTest, DeviceFolderThatCannotBeMadeDoesNotSendTheLogElsewhere) {
  FtpServerOptions options;
  // Differs from the default account only in the third field, which here keeps the device folder
  // from being made. The empty home checked below shows that the log was not put there instead.
  options.accounts = {{kUploadUser, kUploadPassword, false, {}, {}, {}}};
  StartServer(options);
  SetLog("log");
  EXPECT_EQ(Upload(), LogUpload::kFailed);
  EXPECT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Error 550"}));
  EXPECT_TRUE(fs::is_empty(m_server->Home(kUploadUser)));
}

TEST_F(LogUploadTest, UploadCutShortIsAFailureAndLeavesNoLog) {
  FtpServerOptions options;
  options.fault.mode = FtpFaultMode::kAbort;
  options.fault.direction = FtpFaultDirection::kUpload;
  // The connection breaks after 1000 of the 50000 bytes, well inside the transfer; 426 is FTP's
  // reply for a transfer aborted by a closed connection.
  options.fault.afterBytes = 1000;
  StartServer(options);
  SetLog(std::string(50000, 'L'));
  EXPECT_EQ(Upload(), LogUpload::kFailed);
  EXPECT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Error 426"}));
  // The folder was made, but no part of the log may remain in it under any name. A missing folder
  // would fail here too, since is_empty throws.
  EXPECT_TRUE(fs::is_empty(LogFolder()));
}

}  // namespace
}  // namespace fw::test
