// Sites cap the sessions one address may hold, and a station's devices all
// log in from one address to one account. Each server program refuses the
// session over its cap in its own place and words (server/session_limit.h);
// here each of them, capped at one session per address, is made full by a
// session the test holds, and what waits behind it must get in once it
// ends, stop when asked, and give up past its patience, while a refusal of
// another kind still fails at once.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cancel.h"
#include "core/messages.h"
#include "server/backup_upload.h"
#include "server/ftp_session.h"
#include "tests/operations/e2e_fixture.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Long enough for a loaded machine; a wait that never ends fails here
// rather than at the test's time-out.
constexpr auto kLongEnough = 30s;

std::string WaitingText(FtpServerProgram program) {
  // pyftpdlib and vsftpd name no number; the other two name their cap.
  const bool named = program == FtpServerProgram::kPureFtpd || program == FtpServerProgram::kProftpd;
  return messages::SessionLimitWaiting(named ? 1 : 0);
}

std::size_t Count(const std::vector<std::string>& notes, const std::string& text) {
  return static_cast<std::size_t>(std::count(notes.begin(), notes.end(), text));
}

class SessionLimitMatrix : public EndToEnd, public ::testing::WithParamInterface<FtpServerProgram> {
 protected:
  void StartCappedServer(int sessionsPerAddress) {
    FtpServerOptions options;
    options.program = GetParam();
    options.sessionsPerAddress = sessionsPerAddress;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kDeviceFolder, kDevicePassword, false, {}, {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
    m_server = FtpServer::Start(std::move(options));
    WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()));
  }
  void TearDown() override { OperationCancel().Reset(); }

  // The session that fills the server.
  std::unique_ptr<FtpSession> HoldTheOnlySession() {
    auto holder = std::make_unique<FtpSession>(m_server->Account(kUploadUser), ShortFtpTimeouts());
    EXPECT_TRUE(holder->Connect().has_value());
    return holder;
  }

  // A local backup folder of `count` files, distinct per `seed`.
  fs::path BackupFolder(const std::string& name, int count, char seed) {
    const fs::path folder = m_work / name;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      std::ofstream(folder / ("modul" + std::to_string(i) + ".e2p"), std::ios::binary)
          << std::string(3000 + static_cast<std::size_t>(i) * 17, static_cast<char>(seed + i));
    }
    return folder;
  }
};

// Two uploads start while the server is full; once the held session ends,
// one gets in, and the other waits again until that one is done. Both
// folders arrive whole, each upload having said once that it waits.
TEST_P(SessionLimitMatrix, TwoUploadsBehindAFullServerBothArriveWhole) {
  StartCappedServer(1);
  auto holder = HoldTheOnlySession();
  const fs::path first = BackupFolder("2027.01.04_09.30-a", 3, 'a');
  const fs::path second = BackupFolder("2027.01.04_09.30-b", 3, 'n');
  const ServerSettings settings = m_server->Settings(kUploadUser);
  RecordingFeedback feedback[2];
  auto upload = [&](int which, const fs::path& folder, const std::string& device) {
    return std::async(std::launch::async, [&, which, folder, device] {
      return UploadBackupFolder(folder, device, "2027.01.04_09.30", settings, feedback[which], nullptr,
                                ShortFtpTimeouts());
    });
  };
  auto a = upload(0, first, "00000000A1");
  auto b = upload(1, second, "00000000B2");
  const std::string waiting = WaitingText(GetParam());
  ASSERT_TRUE(WaitUntil([&] { return Count(feedback[0].Notes(), waiting) == 1 && Count(feedback[1].Notes(), waiting) == 1; },
                        kLongEnough));
  // Both still wait: the server has let neither in.
  EXPECT_EQ(a.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(b.wait_for(0s), std::future_status::timeout);
  holder->Close();

  ASSERT_EQ(a.wait_for(kLongEnough), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kLongEnough), std::future_status::ready);
  const auto doneA = a.get();
  const auto doneB = b.get();
  ASSERT_TRUE(doneA.has_value()) << doneA.error().message;
  ASSERT_TRUE(doneB.has_value()) << doneB.error().message;
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    const fs::path local = which == 0 ? first : second;
    const fs::path remote = m_server->Home(kUploadUser) / (which == 0 ? "00000000A1" : "00000000B2") / "2027.01.04_09.30";
    EXPECT_EQ(FileNames(remote), FileNames(local));
    for (const auto& name : FileNames(local)) EXPECT_EQ(ReadWholeFile(remote / name), ReadWholeFile(local / name)) << name;
    // One note per wait, however many logins the server refused; no box.
    EXPECT_EQ(Count(feedback[which].Notes(), waiting), 1u);
    EXPECT_TRUE(feedback[which].MessageTexts().empty());
  }
}

// A stop ends the wait at once, as a login that came about no more than a
// server out of reach does.
TEST_P(SessionLimitMatrix, AStopEndsTheWait) {
  StartCappedServer(1);
  auto holder = HoldTheOnlySession();
  RecordingFeedback feedback;
  FtpSession waiter(m_server->Account(kUploadUser), ShortFtpTimeouts(), nullptr, &feedback);
  auto connected = std::async(std::launch::async, [&] { return waiter.Connect(); });
  ASSERT_TRUE(WaitUntil([&] { return feedback.Notes().size() == 1; }, kLongEnough));
  OperationCancel().Request();
  // The patience is ten minutes: only the stop ends the wait this soon.
  const auto ended = connected.wait_for(kLongEnough);
  if (ended != std::future_status::ready) holder->Close();
  ASSERT_EQ(ended, std::future_status::ready);
  const auto outcome = connected.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, ErrorCode::kServerUnreachable);
  EXPECT_NE(outcome.error().message.find(messages::kStopRequested), std::string::npos) << outcome.error().message;
  EXPECT_EQ(feedback.Notes(), std::vector<std::string>{WaitingText(GetParam())});
}

// Past its patience the login fails as a server out of reach (what the
// device gave then waits in the outbox), with the server's own code and the
// words that say why.
TEST_P(SessionLimitMatrix, AServerFullPastThePatienceIsOutOfReach) {
  StartCappedServer(1);
  auto holder = HoldTheOnlySession();
  FtpTimeouts timeouts = ShortFtpTimeouts();
  timeouts.sessionLimitPatience = 2500ms;
  RecordingFeedback feedback;
  FtpSession waiter(m_server->Account(kUploadUser), timeouts, nullptr, &feedback);
  const auto outcome = waiter.Connect();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, ErrorCode::kServerUnreachable);
  // proftpd refuses at PASS with 530, the others with 421.
  EXPECT_EQ(outcome.error().number, GetParam() == FtpServerProgram::kProftpd ? 530 : 421);
  EXPECT_NE(outcome.error().message.find("lang keine weitere Verbindung zu"), std::string::npos)
      << outcome.error().message;
  EXPECT_EQ(feedback.Notes().size(), 1u);
  // The holder was never disturbed.
  EXPECT_TRUE(holder->MakeFolder("still-here").has_value());
}

// A wrong password on a capped server is what it always was: refused at
// once, one login, no wait. The cap is two here: vsftpd and pure-ftpd count
// a connection until its process has ended, and the check that the server
// listens has just made one.
TEST_P(SessionLimitMatrix, AWrongPasswordStillFailsAtOnce) {
  StartCappedServer(2);
  FtpAccount account = m_server->Account(kUploadUser);
  account.password = "not-the-password";
  RecordingFeedback feedback;
  FtpSession session(account, ShortFtpTimeouts(), nullptr, &feedback);
  const auto outcome = session.Connect();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, ErrorCode::kServerUnreachable);
  EXPECT_EQ(outcome.error().number, 530);
  EXPECT_EQ(session.LoginCount(), 1);
  EXPECT_TRUE(feedback.Notes().empty()) << feedback.NoteText();
}

// The whole backup through the program: it meets the full server at its
// first login, says so on the terminal, and completes once the held
// session ends, with every module and the log on the server.
TEST_P(SessionLimitMatrix, BackupWaitsForTheServerAndTellsTheUser) {
  StartCappedServer(1);
  auto holder = HoldTheOnlySession();
  nlohmann::json modules = nlohmann::json::array(
      {{{"name", "Kessel"}, {"data", {{"size", 64}}}}, {{"name", "Pumpe"}, {"data", {{"size", 256}}}}});
  SimProcess sim(DeviceConfig(200, modules));
  const fs::path trace = m_work / "trace.txt";
  std::thread release([&] {
    // The program has met the full server: now let it in.
    WaitUntil([&] { return ReadWholeFile(trace).find("session limit: the server refused") != std::string::npos; },
              kLongEnough, 50ms);
    holder->Close();
  });
  const ProgramRun run = Ferrowick(sim, {"--trace", trace.string(), "backup"});
  release.join();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.err.find(WaitingText(GetParam())), std::string::npos) << run.err;
  const auto stamps = SubFolders(m_work / "bak" / "FK1");
  ASSERT_EQ(stamps.size(), 1u);
  const fs::path remote = Uploads() / stamps[0].filename();
  EXPECT_EQ(FileNames(remote), (std::set<std::string>{"1_Kessel.bin", "2_Pumpe.bin"}));
  for (const auto& name : FileNames(stamps[0])) {
    EXPECT_EQ(ReadWholeFile(remote / name), ReadWholeFile(stamps[0] / name)) << name;
  }
  EXPECT_EQ(FileNames(Uploads() / "logit").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionLimitMatrix, ::testing::ValuesIn(kEveryServerProgram), FtpServerProgramName);

}  // namespace
}  // namespace fw::test
