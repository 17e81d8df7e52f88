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
#include "server/firmware_source.h"
#include "server/ftp_session.h"
#include "server/server_check.h"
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

// Closes a session when the test leaves its scope, before the waiters
// declared ahead of it are joined: a failed check must not leave them
// waiting out the whole patience behind it.
class ClosedOnExit {
 public:
  explicit ClosedOnExit(FtpSession& session) : m_session(session) {}
  ~ClosedOnExit() { m_session.Close(); }
  ClosedOnExit(const ClosedOnExit&) = delete;
  ClosedOnExit& operator=(const ClosedOnExit&) = delete;

 private:
  FtpSession& m_session;
};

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
  const ClosedOnExit release(*holder);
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
  const ClosedOnExit release(*holder);
  ASSERT_TRUE(WaitUntil([&] { return feedback.Notes().size() == 1; }, kLongEnough));
  OperationCancel().Request();
  // The patience is ten minutes: only the stop ends the wait this soon.
  ASSERT_EQ(connected.wait_for(kLongEnough), std::future_status::ready);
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

// A check answers for now, and neither it nor the firmware login takes a
// full server for a refused account: the device's firmware account exists,
// the server only has no session free.
TEST_P(SessionLimitMatrix, AFullServerIsNoRefusedAccount) {
  StartCappedServer(1);
  auto holder = HoldTheOnlySession();
  const ServerSettings settings = m_server->Settings(kUploadUser, kUpdateUser);
  const std::vector<AccountCheck> checks = CheckServerAccounts(settings, nullptr, ShortFtpTimeouts());
  ASSERT_FALSE(checks.empty());
  EXPECT_TRUE(checks[0].reachable);
  EXPECT_FALSE(checks[0].loginAccepted);
  EXPECT_NE(checks[0].problem.find("keine weitere Verbindung"), std::string::npos) << checks[0].problem;

  FtpTimeouts noWait = ShortFtpTimeouts();
  noWait.sessionLimitPatience = 0ms;
  FirmwareSource firmware(settings, kDeviceFolder, kDevicePassword, nullptr, noWait);
  EXPECT_FALSE(firmware.Open().has_value());
  EXPECT_FALSE(firmware.ServerAnswered());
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
  // pure-ftpd answers a wrong password after a delay of its own, which a
  // short connect time-out would turn into a time-out on a loaded machine.
  FtpTimeouts timeouts = ShortFtpTimeouts();
  timeouts.connect = 30s;
  FtpSession session(account, timeouts, nullptr, &feedback);
  const auto outcome = session.Connect();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, ErrorCode::kServerUnreachable);
  EXPECT_EQ(outcome.error().number, 530);
  EXPECT_EQ(session.LoginCount(), 1);
  EXPECT_TRUE(feedback.Notes().empty()) << feedback.NoteText();
}

// A firmware session stands idle for minutes while the device takes each
// image. Alone it keeps its connection; beside another session of the
// process that the full server keeps out, it lets go before the image, the
// other gets in, and the next download logs in again and is whole.
TEST_P(SessionLimitMatrix, AnIdleFirmwareSessionLetsAnotherIn) {
  StartCappedServer(1);
  const std::string firstImage(40000, 'f');
  const std::string secondImage(30000, 's');
  for (const auto& [name, bytes] : {std::pair{"a.bin", firstImage}, std::pair{"b.bin", secondImage}}) {
    std::ofstream(m_server->Home(kDeviceFolder) / name, std::ios::binary) << bytes;
  }
  std::vector<std::uint8_t> buffer(100000);
  FtpSession firmware(m_server->Account(kDeviceFolder), ShortFtpTimeouts());
  ASSERT_TRUE(firmware.Connect().has_value());
  firmware.SuspendIfShared();
  auto got = firmware.Get("a.bin", buffer);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*got)), firstImage);
  EXPECT_EQ(firmware.LoginCount(), 1);

  RecordingFeedback feedback;
  FtpSession upload(m_server->Account(kUploadUser), ShortFtpTimeouts(), nullptr, &feedback);
  auto connected = std::async(std::launch::async, [&] { return upload.Connect(); });
  const ClosedOnExit release(firmware);
  ASSERT_TRUE(WaitUntil([&] { return feedback.Notes().size() == 1; }, kLongEnough));
  firmware.SuspendIfShared();
  ASSERT_EQ(connected.wait_for(kLongEnough), std::future_status::ready);
  ASSERT_TRUE(connected.get().has_value());
  const std::string log = "2027-01-04 09:40 Start\r\n";
  ASSERT_TRUE(upload.MakeAndEnterFolders({"12345678D4", "logit"}).has_value());
  ASSERT_TRUE(upload.PutFromMemory("2027.01.04_09.40.txt", {reinterpret_cast<const std::uint8_t*>(log.data()), log.size()})
                  .has_value());
  upload.Close();

  got = firmware.Get("b.bin", buffer);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*got)), secondImage);
  EXPECT_EQ(firmware.LoginCount(), 2);
  EXPECT_EQ(ReadWholeFile(m_server->Home(kUploadUser) / "12345678D4" / "logit" / "2027.01.04_09.40.txt"), log);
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

// A station of three devices through a server that allows one session per
// address: an update, then a backup that also keeps its own sessions at one
// (--server-sessions). The test holds the one session until a device has
// met the full server, so the runs queue behind each other (and the
// firmware sessions let go while their devices take the images); every
// device completes, with its own image, log and modules.
TEST_P(SessionLimitMatrix, StationUpdatesAndBacksUpThreeDevicesThroughOneSession) {
  constexpr int kDevices = 3;
  const auto number = [](int n) { return "12 34 56 78 E" + std::to_string(n); };
  const auto folder = [](int n) { return "12345678E" + std::to_string(n); };
  FtpServerOptions options;
  options.program = GetParam();
  options.sessionsPerAddress = 1;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
  std::vector<std::string> images;
  for (int n = 1; n <= kDevices; ++n) {
    images.push_back(std::string(4008 + static_cast<std::size_t>(n) * 1002, static_cast<char>('a' + n)));
    options.accounts.push_back({folder(n), kDevicePassword, false, {{"fw.bin", images.back()}}, {}, {}});
  }
  m_server = FtpServer::Start(std::move(options));
  WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()));
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> ports;
  for (int n = 1; n <= kDevices; ++n) {
    nlohmann::json config = DeviceConfig(262, nlohmann::json::array({{{"name", "Kessel"}, {"data", {{"size", 500 * n}}}}}));
    config["identity"]["device_number"] = number(n);
    sims.push_back(std::make_unique<SimProcess>(config));
    ports.push_back(sims.back()->PortPath());
  }

  for (const char* job : {"update", "backup"}) {
    SCOPED_TRACE(job);
    auto holder = HoldTheOnlySession();
    const fs::path traces = m_work / (std::string(job) + "-traces");
    fs::create_directories(traces);
    std::thread release([&] {
      WaitUntil(
          [&] {
            for (const auto& entry : fs::directory_iterator(traces)) {
              if (ReadWholeFile(entry.path()).find("session limit: the server refused") != std::string::npos) return true;
            }
            return false;
          },
          kLongEnough, 50ms);
      holder->Close();
    });
    std::vector<std::string> argv = {FW_FERROWICK, "--server-config", m_config.string(), "--trace", traces.string(),
                                     "station", job};
    argv.insert(argv.end(), ports.begin(), ports.end());
    // The backup keeps its own sessions at one as well: the devices queue
    // in the program, and only the test's session makes the server refuse.
    if (std::string(job) == "backup") argv.insert(argv.end(), {"--server-sessions", "1"});
    ProgramRunOptions runOptions;
    runOptions.workingDirectory = m_work;
    runOptions.environment = {{"FERROWICK_OUTBOX", (m_work / "outbox").string()},
                              {"FERROWICK_HISTORY", (m_work / "history.jsonl").string()}};
    const ProgramRun run = RunProgram(argv, runOptions);
    release.join();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find(WaitingText(GetParam())), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Station: 3 Geräte, 3 fertig"), std::string::npos) << run.out;
  }

  for (int n = 1; n <= kDevices; ++n) {
    SCOPED_TRACE(folder(n));
    ASSERT_TRUE(sims[static_cast<std::size_t>(n - 1)]->WaitForCommand("end-0xB0"));
    const auto stored = sims[static_cast<std::size_t>(n - 1)]->StoredImages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::string(stored[0].framed.begin(), stored[0].framed.end()), images[static_cast<std::size_t>(n - 1)]);
    const fs::path remote = m_server->Home(kUploadUser) / folder(n);
    // One log of the update, one of the backup.
    EXPECT_EQ(FileNames(remote / "logit").size(), 2u);
    const auto stamps = SubFolders(m_work / "bak" / "FK1" / folder(n));
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(ReadWholeFile(remote / stamps[0].filename() / "1_Kessel.bin"),
              ReadWholeFile(stamps[0] / "1_Kessel.bin"));
    EXPECT_EQ(ReadWholeFile(stamps[0] / "1_Kessel.bin").size(), static_cast<std::size_t>(500 * n));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionLimitMatrix, ::testing::ValuesIn(kEveryServerProgram), FtpServerProgramName);

}  // namespace
}  // namespace fw::test
