// The outbox against a real FTP server on loopback: items are built whole,
// sent oldest first, leave only once the server holds every file, are never
// sent twice, and stay with a reason when the server will not take them.

#include "outbox/outbox.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "core/state.h"
#include "core/text.h"
#include "server/log_upload.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/test_site.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kReadOnlyUser = "fkreadonly";

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void WriteFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtpServerOptions options;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kReadOnlyUser, kUploadPassword, false, {}, {}, {}});
    m_server = FtpServer::Start(std::move(options));
    m_settings = m_server->Settings(kUploadUser);
  }

  // A backup folder as the backup leaves it: module files and, from a run
  // that was killed, a temporary that must not travel.
  fs::path MakeBackup(const std::string& stamp, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path folder = m_work / "bak" / "FK1" / stamp;
    for (const auto& [name, content] : files) WriteFile(folder / name, content);
    WriteFile(folder / ".3_Zaehler.bin.fwtmp-AbC123", "half");
    return folder;
  }

  OutboxItem Queue(const std::string& device, const std::string& stamp, std::chrono::system_clock::time_point when,
                   const std::string& log = "log bytes\r\n") {
    const fs::path backup = MakeBackup(stamp, {{"1_Config.bin", "config-" + stamp}, {"2_Kal.bin", "kal-" + stamp}});
    QueuedUpload upload{device, stamp + ".txt", Bytes(log), stamp, backup};
    auto item = QueueUpload(m_outbox, upload, m_settings, when);
    EXPECT_TRUE(item) << item.error().message;
    return item ? *item : OutboxItem{};
  }

  fs::path Uploads() const { return m_server->Home(kUploadUser); }

  ScratchFolder m_scratch{"fk-outbox", ScratchKept::kWhenTheTestFailed};
  const fs::path m_work = m_scratch.Path();
  const fs::path m_outbox = m_work / "outbox";
  std::unique_ptr<FtpServer> m_server;
  ServerSettings m_settings;
  RecordingFeedback m_feedback;
};

const auto kMorning = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 7h;

TEST_F(OutboxTest, QueuedItemMirrorsTheServerLayoutAndIsSentByteForByte) {
  const OutboxItem item = Queue("123456789A", "2026.12.15_08.00", kMorning, "Start\r\nZ\xC3\xA4hler 17\r\n");
  EXPECT_EQ(item.id, "20261215T070000Z_123456789A");
  EXPECT_EQ(item.logName, "2026.12.15_08.00.txt");
  EXPECT_EQ(item.backupFiles, (std::vector<std::string>{"1_Config.bin", "2_Kal.bin"}));
  EXPECT_EQ(item.host, "127.0.0.1");
  EXPECT_TRUE(fs::is_regular_file(m_outbox / item.id / "123456789A" / "logit" / "2026.12.15_08.00.txt"));
  // The password stays in ferrowick.conf.
  EXPECT_EQ(ReadWholeFile(m_outbox / item.id / "item.json").find(kUploadPassword), std::string::npos);

  const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sent, 1u);
  EXPECT_EQ(sent.waiting, 0u);
  EXPECT_TRUE(sent.problems.empty()) << ::testing::PrintToString(sent.problems);
  const fs::path device = Uploads() / "123456789A";
  EXPECT_EQ(ReadWholeFile(device / "logit" / "2026.12.15_08.00.txt"), "Start\r\nZ\xC3\xA4hler 17\r\n");
  EXPECT_EQ(FileNames(device / "2026.12.15_08.00"), (std::set<std::string>{"1_Config.bin", "2_Kal.bin"}));
  EXPECT_EQ(ReadWholeFile(device / "2026.12.15_08.00" / "2_Kal.bin"), "kal-2026.12.15_08.00");
  EXPECT_EQ(OutboxWaiting(m_outbox), 0u);
}

TEST_F(OutboxTest, ItemsGoOldestFirstAndAFileOfTheSameSizeTheItemDidNotSendIsReplaced) {
  Queue("123456789A", "2026.12.15_09.00", kMorning + 2h);
  Queue("123456789A", "2026.12.15_08.00", kMorning + 1h);
  Queue("BBBBBBBBBB", "2026.12.15_08.00", kMorning + 1h);
  // A file of the right name and size that no item sent: only the item's
  // own transfer makes a file sent, so it is overwritten.
  WriteFile(Uploads() / "123456789A" / "2026.12.15_08.00" / "1_Config.bin", std::string(23, 'X'));
  ASSERT_EQ(std::string("config-2026.12.15_08.00").size(), 23u);

  const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sentIds, (std::vector<std::string>{"20261215T080000Z_123456789A", "20261215T080000Z_BBBBBBBBBB",
                                                    "20261215T090000Z_123456789A"}));
  EXPECT_EQ(ReadWholeFile(Uploads() / "123456789A" / "2026.12.15_08.00" / "1_Config.bin"), "config-2026.12.15_08.00");
  EXPECT_EQ(ReadWholeFile(Uploads() / "123456789A" / "2026.12.15_09.00" / "1_Config.bin"), "config-2026.12.15_09.00");
  // One login for the whole send, and each folder listed with one command
  // (pyftpdlib offers MLSD) once after its files; before them only where
  // the item confirmed something already, which none has: 3 items, 2 folders.
  const std::string log = m_server->LogText();
  EXPECT_EQ(CountOf(log, "<- USER "), 1u) << log;
  EXPECT_EQ(CountOf(log, "<- MLSD"), 6u) << log;
  EXPECT_EQ(CountOf(log, "<- LIST"), 0u) << log;

  // A second send finds nothing, and the server's files stay as they are.
  const auto before = ReadWholeFile(Uploads() / "123456789A" / "logit" / "2026.12.15_09.00.txt");
  const OutboxSent again = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(again.sent, 0u);
  EXPECT_EQ(again.waiting, 0u);
  EXPECT_EQ(ReadWholeFile(Uploads() / "123456789A" / "logit" / "2026.12.15_09.00.txt"), before);
}

// Two backups of one device in the same minute (fk.ini's $Name changed in
// between) get the same names on the server, and a module changed at the
// same size has the same size too: the second item must still send its own
// bytes rather than take the first item's files for its own.
TEST_F(OutboxTest, TwoBackupsOfTheSameMinuteEachSendTheirOwnBytes) {
  const std::string stamp = "2026.12.15_08.00";
  const auto queue = [&](const std::string& variant) {
    const fs::path backup = m_work / variant / stamp;
    WriteFile(backup / "1_Config.bin", "config-" + variant);
    WriteFile(backup / "2_Kal.bin", "kalibrierung");
    const std::string log = "log of " + variant;
    QueuedUpload upload{"123456789A", stamp + ".txt", Bytes(log), stamp, backup};
    auto item = QueueUpload(m_outbox, upload, m_settings, kMorning);
    EXPECT_TRUE(item) << item.error().message;
  };
  queue("FK1");
  queue("FK2");
  ASSERT_EQ(OutboxWaiting(m_outbox), 2u);

  const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sent, 2u);
  EXPECT_TRUE(sent.problems.empty()) << ::testing::PrintToString(sent.problems);
  const fs::path device = Uploads() / "123456789A";
  EXPECT_EQ(ReadWholeFile(device / stamp / "1_Config.bin"), "config-FK2");
  // A log never replaces a log: the second goes under the next free name.
  EXPECT_EQ(ReadWholeFile(device / "logit" / (stamp + ".txt")), "log of FK1");
  EXPECT_EQ(ReadWholeFile(device / "logit" / (stamp + "_2.txt")), "log of FK2");
  ASSERT_EQ(sent.logs.size(), 2u);
  EXPECT_EQ(sent.logs[1].queuedName, stamp + ".txt");
  EXPECT_EQ(sent.logs[1].storedName, stamp + "_2.txt");
}

// A live Update and a queued backup of one device in the same minute: the
// live run's log stands under the stamp's name when the outbox is sent, and
// the queued log takes the next free one, on a server that replaces on
// rename as on one that refuses. A send killed after the log's store, before
// its confirmation, finds its own log again and writes no third one.
TEST_F(OutboxTest, AQueuedLogBesideALiveLogOfTheSameMinuteReplacesNothingAndIsNeverStoredTwice) {
  const std::string stamp = "2026.12.15_08.00";
  const std::string liveLog = "live Update\r\nZ\xC3\xA4hler 3\r\n";
  const std::string queuedLog = "queued backup\r\n";
  for (const bool renameReplaces : {true, false}) {
    SCOPED_TRACE(renameReplaces ? "rename replaces" : "rename refuses an existing name");
    FtpServerOptions options;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.renameReplaces = renameReplaces;
    m_server = FtpServer::Start(std::move(options));
    m_settings = m_server->Settings(kUploadUser);
    std::error_code ignored;
    fs::remove_all(m_outbox, ignored);
    const fs::path logs = Uploads() / "123456789A" / "logit";

    // The queued backup's module folder cannot be read yet, so the first
    // send stops after the log and the item stays.
    const OutboxItem item = Queue("123456789A", stamp, kMorning, queuedLog);
    const fs::path module = m_outbox / item.id / "123456789A" / stamp / "1_Config.bin";
    fs::remove(module);
    fs::create_directory(module);

    const std::vector<std::uint8_t> liveBytes(liveLog.begin(), liveLog.end());
    std::string liveName = stamp + ".txt";
    ASSERT_EQ(UploadLog(liveBytes, "123456789A", liveName, m_settings, m_feedback, nullptr, ShortFtpTimeouts()),
              LogUpload::kStored);
    EXPECT_EQ(liveName, stamp + ".txt");

    OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
    EXPECT_EQ(sent.sent, 0u);
    EXPECT_EQ(FileNames(logs), (std::set<std::string>{stamp + ".txt", stamp + "_2.txt"}));
    // As a kill right after the log's store leaves the journal: the name
    // chosen, nothing confirmed.
    const std::string journal = ReadWholeFile(m_outbox / item.id / "sent.log");
    const std::string chosen = "> logit/" + stamp + ".txt " + stamp + "_2.txt\n";
    ASSERT_TRUE(journal.starts_with(chosen)) << journal;
    WriteFile(m_outbox / item.id / "sent.log", chosen);
    fs::remove(module);
    WriteFile(module, "config-" + stamp);

    sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
    EXPECT_EQ(sent.sent, 1u);
    EXPECT_TRUE(sent.problems.empty()) << ::testing::PrintToString(sent.problems);
    EXPECT_EQ(FileNames(logs), (std::set<std::string>{stamp + ".txt", stamp + "_2.txt"}));
    EXPECT_EQ(ReadWholeFile(logs / (stamp + ".txt")), liveLog);
    EXPECT_EQ(ReadWholeFile(logs / (stamp + "_2.txt")), queuedLog);
    ASSERT_EQ(sent.logs.size(), 1u);
    EXPECT_EQ(sent.logs[0].id, item.id);
    EXPECT_EQ(sent.logs[0].storedName, stamp + "_2.txt");
    // One store of the queued log over both sends, the first one's.
    EXPECT_EQ(CountOf(m_server->LogText(), "<- STOR " + stamp + "_2.txt"), 1u) << m_server->LogText();
  }
}

// The name a killed send chose for the log, found again: the file under it
// counts as the item's only when it holds exactly the item's bytes.
TEST_F(OutboxTest, ALogNameChosenBeforeAKillIsTakenOnlyWithTheItemsOwnBytes) {
  const std::string stamp = "2026.12.15_08.00";
  const std::string queuedLog = "queued backup\r\n";
  const std::string otherLog = "other backup\r\n";
  ASSERT_EQ(queuedLog.size(), otherLog.size() + 1);
  struct Case {
    const char* name;
    std::vector<FtpTestFile> onServer;  // besides the live log
    std::string storedName;
    std::size_t stores;  // STORs of the queued log
    bool dropBox = false;
  };
  const std::string logs = "123456789A/logit/";
  const std::vector<Case> cases = {
      {"the item's own bytes", {{logs + stamp + "_2.txt", queuedLog}}, stamp + "_2.txt", 0},
      {"another log of the same size", {{logs + stamp + "_2.txt", otherLog + "!"}}, stamp + "_3.txt", 1},
      {"nothing: the store never came about", {}, stamp + "_2.txt", 1},
      {"another log, on a drop box", {{logs + stamp + "_2.txt", otherLog + "!"}}, stamp + "_3.txt", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FtpTestFile> files = c.onServer;
    files.push_back({logs + stamp + ".txt", "live Update\r\n"});
    FtpServerOptions options;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, files, {}, {}, c.dropBox});
    m_server = FtpServer::Start(std::move(options));
    m_settings = m_server->Settings(kUploadUser);
    std::error_code ignored;
    fs::remove_all(m_outbox, ignored);
    const OutboxItem item = Queue("123456789A", stamp, kMorning, queuedLog);
    WriteFile(m_outbox / item.id / "sent.log", "> logit/" + stamp + ".txt " + stamp + "_2.txt\n");

    const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
    EXPECT_EQ(sent.sent, 1u) << ::testing::PrintToString(sent.problems);
    ASSERT_EQ(sent.logs.size(), 1u);
    EXPECT_EQ(sent.logs[0].storedName, c.storedName);
    const fs::path folder = Uploads() / "123456789A" / "logit";
    EXPECT_EQ(ReadWholeFile(folder / (stamp + ".txt")), "live Update\r\n");
    EXPECT_EQ(ReadWholeFile(folder / c.storedName), queuedLog);
    for (const FtpTestFile& file : c.onServer) {
      EXPECT_EQ(ReadWholeFile(Uploads() / file.path), file.content) << file.path;
    }
    EXPECT_EQ(FileNames(folder).size(), c.onServer.size() + 1 + c.stores);
    EXPECT_EQ(CountOf(m_server->LogText(), "<- STOR " + c.storedName), c.stores);
  }
}

// A Windows server whose LIST has no sizes and which has no MLSD: a short
// file a killed send left under a module's final name must not pass for the
// module. The log's folder there is empty, although the item's journal says
// it sent the log before (someone has cleared the folder since): the server
// answers "550 No files found", which is an empty folder and no failure, and
// the log goes again.
TEST_F(OutboxTest, ASizeLessMsDosListingReplacesAShortLeftoverWithTheWholeFile) {
  FtpServerOptions options;
  const std::string leftover = "2026.12.15_08.00/1_Config.bin";
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {{"123456789A/" + leftover, "conf"}},
                              {"123456789A/logit"}, {}});
  options.msDosListing = true;
  m_server = FtpServer::Start(std::move(options));
  m_settings = m_server->Settings(kUploadUser);
  const OutboxItem item = Queue("123456789A", "2026.12.15_08.00", kMorning);
  WriteFile(m_outbox / item.id / "sent.log", "11 logit/2026.12.15_08.00.txt\n");

  const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sent, 1u);
  EXPECT_TRUE(sent.problems.empty()) << ::testing::PrintToString(sent.problems);
  const fs::path device = Uploads() / "123456789A";
  EXPECT_EQ(ReadWholeFile(device / leftover), "config-2026.12.15_08.00");
  EXPECT_EQ(ReadWholeFile(device / "2026.12.15_08.00" / "2_Kal.bin"), "kal-2026.12.15_08.00");
  EXPECT_EQ(ReadWholeFile(device / "logit" / "2026.12.15_08.00.txt"), "log bytes\r\n");
  const std::string log = m_server->LogText();
  EXPECT_NE(log.find("550 No files found"), std::string::npos) << "the empty log folder was listed";
  EXPECT_EQ(CountOf(log, "<- MLSD"), 0u);
}

// A kill or a refusal costs at most the file in flight: what the item sent
// and saw on the server is in its journal before the next file starts.
TEST_F(OutboxTest, AnItemCutOffMidwayKeepsTheFilesItConfirmed) {
  FtpServerOptions options;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  options.fault = {FtpFaultMode::kAbort, FtpFaultDirection::kUpload, 3, 0, {"2_Kal.bin*"}};
  m_server = FtpServer::Start(std::move(options));
  m_settings = m_server->Settings(kUploadUser);
  const OutboxItem item = Queue("123456789A", "2026.12.15_08.00", kMorning);

  const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sent, 0u);
  ASSERT_EQ(sent.problems.size(), 1u);
  EXPECT_NE(sent.problems[0].find("bleibt liegen"), std::string::npos) << sent.problems[0];
  EXPECT_EQ(ReadWholeFile(m_outbox / item.id / "sent.log"),
            "> logit/2026.12.15_08.00.txt 2026.12.15_08.00.txt\n11 logit/2026.12.15_08.00.txt\n"
            "23 2026.12.15_08.00/1_Config.bin\n");
}

// An item holds regular files only: a link put in a module file's place is
// never read through, nor a folder or a pipe; the item stays, and the
// reason names the file.
TEST_F(OutboxTest, AFileThatIsNoRegularFileIsRefusedByNameAndTheItemStays) {
  WriteFile(m_work / "secret.txt", "not for the server");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> replace;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [&](const fs::path& file) { fs::create_symlink(m_work / "secret.txt", file); }},
      {"folder", [](const fs::path& file) { fs::create_directory(file); }},
      {"named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_outbox);
    fs::remove_all(Uploads() / "123456789A");
    const OutboxItem item = Queue("123456789A", "2026.12.15_08.00", kMorning);
    const fs::path module = m_outbox / item.id / "123456789A" / "2026.12.15_08.00" / "2_Kal.bin";
    fs::remove(module);
    c.replace(module);

    const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
    EXPECT_EQ(sent.sent, 0u);
    EXPECT_EQ(sent.waiting, 1u);
    ASSERT_EQ(sent.problems.size(), 1u);
    EXPECT_NE(sent.problems[0].find(PathText(module)), std::string::npos) << sent.problems[0];
    EXPECT_NE(sent.problems[0].find("keine gewöhnliche Datei"), std::string::npos) << sent.problems[0];
    EXPECT_FALSE(fs::exists(Uploads() / "123456789A" / "2026.12.15_08.00" / "2_Kal.bin"));
    EXPECT_TRUE(fs::is_regular_file(m_outbox / item.id / "item.json"));
  }
}

TEST_F(OutboxTest, AServerThatRefusesOrCannotBeReachedKeepsTheItemAndSaysWhy) {
  const OutboxItem ordinary = Queue("123456789A", "2026.12.15_08.00", kMorning);
  // An account that may log in but not write.
  const ServerSettings readOnly = m_server->Settings(kReadOnlyUser);
  m_settings = readOnly;
  const OutboxItem refused = Queue("BBBBBBBBBB", "2026.12.15_08.00", kMorning);
  struct Case {
    const char* name;
    std::function<ServerSettings()> settings;
    std::string item;
    bool unreachable;
  };
  const std::vector<Case> cases = {
      {"refused folder", [&] { return readOnly; }, refused.id, false},
      {"nothing listening", [&] { m_server->Stop(); return m_server->Settings(kUploadUser); }, ordinary.id, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutboxSent sent = SendOutbox(m_outbox, c.settings(), m_feedback, nullptr, ShortFtpTimeouts());
    EXPECT_EQ(sent.sent, 0u);
    EXPECT_EQ(sent.waiting, 2u);
    EXPECT_EQ(sent.otherServer, 1u);
    ASSERT_EQ(sent.problems.size(), 1u);
    EXPECT_NE(sent.problems[0].find(c.item), std::string::npos) << sent.problems[0];
    EXPECT_NE(sent.problems[0].find("bleibt liegen"), std::string::npos) << sent.problems[0];
    EXPECT_EQ(sent.serverUnreachable, c.unreachable);
    EXPECT_TRUE(fs::is_regular_file(m_outbox / c.item / "item.json"));
  }
}

TEST_F(OutboxTest, AnItemForAnotherServerWaitsForThatServer) {
  Queue("123456789A", "2026.12.15_08.00", kMorning);
  ServerSettings other = m_settings;
  other.host = "ftp.other.example";
  const OutboxSent sent = SendOutbox(m_outbox, other, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sent, 0u);
  EXPECT_EQ(sent.otherServer, 1u);
  EXPECT_EQ(sent.waiting, 1u);
  EXPECT_TRUE(sent.problems.empty());
  EXPECT_FALSE(fs::exists(Uploads() / "123456789A"));
}

// What a kill leaves, and an item.json changed by hand: neither is sent,
// the leftovers are cleared, the changed item stays for a person to look at.
TEST_F(OutboxTest, LeftoversAreClearedAndAChangedItemIsNeverFollowedOutOfItsFolder) {
  const OutboxItem good = Queue("123456789A", "2026.12.15_08.00", kMorning);
  fs::copy(m_outbox / good.id, m_outbox / ".new-20261215T070500Z_123456789A", fs::copy_options::recursive);
  fs::copy(m_outbox / good.id, m_outbox / ".sent-20261215T060000Z_123456789A", fs::copy_options::recursive);
  const fs::path forged = m_outbox / "20261215T060000Z_EVIL";
  WriteFile(forged / "item.json",
            R"({"created":"2026-12-15T06:00:00Z","host":"127.0.0.1","port":)" + std::to_string(m_server->port()) +
                R"(,"user":"fkupload","deviceFolder":"..","log":"../../etc.txt"})");
  WriteFile(m_work / "etc.txt", "secret");

  auto contents = ReadOutbox(m_outbox);
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->items.size(), 1u);
  EXPECT_EQ(contents->unreadable, (std::vector<std::string>{"20261215T060000Z_EVIL"}));

  const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sentIds, (std::vector<std::string>{good.id}));
  EXPECT_EQ(sent.waiting, 1u);
  EXPECT_FALSE(fs::exists(m_outbox / ".new-20261215T070500Z_123456789A"));
  EXPECT_FALSE(fs::exists(m_outbox / ".sent-20261215T060000Z_123456789A"));
  EXPECT_TRUE(fs::exists(forged / "item.json"));
  for (const auto& entry : fs::recursive_directory_iterator(m_server->root())) {
    EXPECT_NE(PathText(entry.path().filename()), "etc.txt") << entry.path();
  }
}

TEST_F(OutboxTest, ALogOnlyItemWhenTheBackupStaysLocal) {
  const std::string log = "only the log";
  QueuedUpload upload{"123456789A", "2026.12.15_08.00.txt", Bytes(log), "", {}};
  auto item = QueueUpload(m_outbox, upload, m_settings, kMorning);
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_TRUE(item->backupName.empty());
  const OutboxSent sent = SendOutbox(m_outbox, m_settings, m_feedback, nullptr, ShortFtpTimeouts());
  EXPECT_EQ(sent.sent, 1u);
  EXPECT_EQ(ReadWholeFile(Uploads() / "123456789A" / "logit" / "2026.12.15_08.00.txt"), "only the log");
  EXPECT_EQ(FileNames(Uploads() / "123456789A"), (std::set<std::string>{"logit"}));
}

}  // namespace
}  // namespace fw::test
