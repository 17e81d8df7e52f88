#include "server/backup_upload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/server_accounts.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

using namespace server_accounts;

constexpr const char* kStamp = "2024.03.07_09.05";

class BackupUploadTest : public ::testing::Test {
 protected:
  void StartServer(FtpServerOptions options = {}) {
    if (options.accounts.empty()) options.accounts = {{kUploadUser, kUploadPassword, true, {}, {}, {}}};
    m_server = FtpServer::Start(options);
    m_settings = m_server->Settings(kUploadUser);
    // The local backup, as the memory backup leaves it: three module files
    // and a folder that is no part of it.
    m_local = m_server->root() / "bak" / "FK1" / kStamp;
    fs::create_directories(m_local / "sub");
    std::ofstream(m_local / "1_Modul A.bin", std::ios::binary) << std::string("\x00\x01\x02", 3);
    std::ofstream(m_local / "2_Modul B.bin", std::ios::binary) << std::string(70000, 'B');
    std::ofstream(m_local / "3_Modul C.bin", std::ios::binary) << "C";
    std::ofstream(m_local / "sub" / "inner.bin", std::ios::binary) << "not sent";
    // The upload takes the folder the backup filled, never one joined anew
    // from the settings.
    m_folder = m_local;
  }

  Result<void> Upload() {
    FtpTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(5);
    timeouts.stall = std::chrono::seconds(10);
    return UploadBackupFolder(m_folder, kDevice, kStamp, m_settings, m_feedback, nullptr, timeouts);
  }

  fs::path ServerFolder() const { return m_server->Home(kUploadUser) / kDevice / kStamp; }

  std::unique_ptr<FtpServer> m_server;
  ServerSettings m_settings;
  fs::path m_folder;  // the folder handed to the upload
  RecordingFeedback m_feedback;
  fs::path m_local;
};

TEST_F(BackupUploadTest, SendsEveryFileOfTheFolderTheBackupFilledAndLeavesSubFoldersOut) {
  StartServer();
  auto uploaded = Upload();
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  EXPECT_EQ(FileNames(ServerFolder()), (std::set<std::string>{"1_Modul A.bin", "2_Modul B.bin", "3_Modul C.bin"}));
  for (const char* name : {"1_Modul A.bin", "2_Modul B.bin", "3_Modul C.bin"}) {
    EXPECT_EQ(ReadWholeFile(ServerFolder() / name), ReadWholeFile(m_local / name)) << name;
  }
  EXPECT_TRUE(m_feedback.Messages().empty());
  // In name order.
  const std::string log = m_server->LogText();
  EXPECT_LT(log.find("STOR 1_Modul A.bin"), log.find("STOR 2_Modul B.bin"));
  EXPECT_LT(log.find("STOR 2_Modul B.bin"), log.find("STOR 3_Modul C.bin"));
}

// A drop box (store, but neither rename nor delete): every file arrives
// once, under its name, with no ".part" copy beside it.
class BackupUploadDropBoxTest : public BackupUploadTest,
                                public ::testing::WithParamInterface<FtpServerProgram> {};

TEST_P(BackupUploadDropBoxTest, EveryFileArrivesOnceUnderItsName) {
  FtpServerOptions options;
  options.program = GetParam();
  FtpTestAccount account{kUploadUser, kUploadPassword, true, {}, {}, {}};
  account.dropBox = true;
  options.accounts = {account};
  StartServer(options);
  auto uploaded = Upload();
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  EXPECT_EQ(FileNames(ServerFolder()), (std::set<std::string>{"1_Modul A.bin", "2_Modul B.bin", "3_Modul C.bin"}));
  for (const char* name : {"1_Modul A.bin", "2_Modul B.bin", "3_Modul C.bin"}) {
    EXPECT_EQ(ReadWholeFile(ServerFolder() / name), ReadWholeFile(m_local / name)) << name;
  }
  EXPECT_TRUE(m_feedback.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, BackupUploadDropBoxTest,
                         ::testing::Values(FtpServerProgram::kPyftpdlib, FtpServerProgram::kScripted),
                         FtpServerProgramName);

TEST_F(BackupUploadTest, StopsAtTheFirstFailedFileWithOneMessage) {
  FtpServerOptions options;
  options.fault.mode = FtpFaultMode::kAbort;
  options.fault.direction = FtpFaultDirection::kUpload;
  options.fault.afterBytes = 1000;
  options.fault.names = {"2_*"};
  StartServer(options);
  auto uploaded = Upload();
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Error 426"}));
  EXPECT_NE(uploaded.error().message.find("2_Modul B.bin"), std::string::npos) << uploaded.error().message;
  EXPECT_EQ(FileNames(ServerFolder()), (std::set<std::string>{"1_Modul A.bin"}));
}

TEST_F(BackupUploadTest, RefusedLoginIsShownAsError) {
  StartServer();
  m_settings.uploadPassword = "wrong";
  auto uploaded = Upload();
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Error 530"}));
  EXPECT_FALSE(fs::exists(m_server->Home(kUploadUser) / kDevice));
}

TEST_F(BackupUploadTest, MissingLocalFolderIsReportedWithoutContactingTheServer) {
  StartServer();
  m_folder = m_server->root() / "bak" / "nowhere";
  auto uploaded = Upload();
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().code, ErrorCode::kNotFound);
  EXPECT_TRUE(m_feedback.Messages().empty());
  EXPECT_EQ(m_server->LogText().find("USER"), std::string::npos);
}

TEST_F(BackupUploadTest, EmptyBackupMakesAnEmptyServerFolder) {
  StartServer();
  fs::remove_all(m_local);
  fs::create_directories(m_local);
  ASSERT_TRUE(Upload());
  EXPECT_TRUE(fs::is_directory(ServerFolder()));
  EXPECT_TRUE(fs::is_empty(ServerFolder()));
}

}  // namespace
}  // namespace fw::test
