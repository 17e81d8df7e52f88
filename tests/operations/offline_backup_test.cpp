// A backup while the server is out of reach, end to end: the real program,
// fk-sim on a pseudo-terminal and pyftpdlib held so that no greeting comes.
// Without leave the backup ends as it always has; with --offline or the
// site's "offline = queue" every module is stored locally and the log and the
// folder wait in the outbox, until `outbox send` or the next backup that
// reaches the server puts them where the live run would have.

#include <ctime>
#include <algorithm>
#include <set>
#include <sstream>

#include "core/messages.h"

#include "tests/operations/e2e_fixture.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kLog = "2026-12-14 06:00:01 Start\r\n2026-12-14 06:00:02 Pumpe an\r\nZ\xC3\xA4hler 17\r\n";

Json Modules() {
  return Json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}, {{"name", "Zaehler"}, {"data", {{"size", 300}}}}});
}

Json LastLineOf(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) last = line;
  return Json::parse(last, nullptr, false);
}

class OfflineBackup : public EndToEnd {
 protected:
  void SetUp() override {
    StartServer();
    // One second for the greeting: a held server then counts as out of reach.
    ServerSettings settings = m_server->Settings(kUploadUser, kUpdateUser);
    settings.updatePublicKey = PlaceholderKey();
    settings.timeouts.connect = std::chrono::seconds(1);
    m_settingsText = FtpServer::ConfigText(settings);
    WriteConfig(m_settingsText);
  }

  ProgramRun Run(const SimProcess* sim, std::vector<std::string> command) {
    std::vector<std::string> argv = {FW_FERROWICK, "--server-config", m_config.string()};
    if (sim != nullptr) argv.insert(argv.end(), {"--port", sim->PortPath()});
    argv.insert(argv.end(), command.begin(), command.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    options.environment = {{"FERROWICK_OUTBOX", Outbox().string()}, {"FERROWICK_HISTORY", History().string()}};
    return RunProgram(argv, options);
  }

  ProgramRun BackUp(std::vector<std::string> options) {
    SimProcess sim(DeviceConfig(262, Modules()));
    options.insert(options.begin(), "backup");
    ProgramRun run = Run(&sim, options);
    (void)sim.WaitForCommand("end-0xA0");
    sim.Stop();
    m_commands = sim.Commands();
    return run;
  }

  fs::path Outbox() const { return m_work / "outbox"; }
  fs::path History() const { return m_work / "history.jsonl"; }
  std::vector<fs::path> Items() const {
    std::vector<fs::path> items;
    if (!fs::exists(Outbox())) return items;
    for (const auto& entry : fs::directory_iterator(Outbox())) {
      if (entry.is_directory() && entry.path().filename().string()[0] != '.') items.push_back(entry.path());
    }
    return items;
  }

  std::string m_settingsText;
  std::vector<std::string> m_commands;
};

const std::vector<std::string> kWholeBackup = {"identify", "log", "identify", "module", "module", "end-0xA0"};

TEST_F(OfflineBackup, OnlyWithLeaveDoesABackupGoOnWithoutTheServer) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string site;  // added to ferrowick.conf
    int exitCode;
    std::vector<std::string> commands;
    std::size_t items;
  };
  const std::vector<Case> cases = {
      {"as always", {}, "", 1, {"identify", "log", "end-0xA0"}, 0},
      {"--offline", {"--offline"}, "", 0, kWholeBackup, 1},
      {"offline = queue", {}, "[site]\noffline = queue\n", 0, kWholeBackup, 2},
      {"--no-upload --offline", {"--no-upload", "--offline"}, "", 0, kWholeBackup, 3},
  };
  m_server->Pause();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(m_settingsText + c.site);
    const ProgramRun run = BackUp(c.options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_EQ(m_commands, c.commands);
    EXPECT_NE(run.err.find("keine Internetverbindung!"), std::string::npos) << run.err;
    EXPECT_EQ(Items().size(), c.items);
    if (c.exitCode != 0) {
      // The message says how to go on without the server.
      EXPECT_NE(run.err.find("ferrowick backup --offline"), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.out.rfind("FERTIG !\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(std::to_string(c.items) + " Eintr"), std::string::npos) << run.out;
    // Nothing is claimed as uploaded that was not.
    EXPECT_EQ(run.out.find("Hochgeladen nach"), std::string::npos) << run.out;
  }
  // The queued log-only item holds no backup folder.
  const auto items = Items();
  ASSERT_EQ(items.size(), 3u);
  const Json last = Json::parse(ReadWholeFile(*std::max_element(items.begin(), items.end()) / "item.json"));
  EXPECT_FALSE(last.contains("backup")) << last;
  m_server->Resume();
}

// With history_upload on, the record of a backup whose server part went to
// the outbox travels with the item, and reaches the server with it, under
// the name the live run would have given it and with the line the PC's
// history holds.
TEST_F(OfflineBackup, TheRecordOfAnOfflineBackupReachesTheServerWithItsItem) {
  WriteConfig(m_settingsText + "[site]\nhistory_upload = on\n");
  m_server->Pause();
  const ProgramRun queued = BackUp({"--offline"});
  m_server->Resume();
  ASSERT_EQ(queued.exitCode, 0) << queued.out << queued.err;
  EXPECT_EQ(queued.err.find(messages::HistoryNotUploaded("")), std::string::npos) << queued.err;
  const std::string local = ReadWholeFile(History());
  ASSERT_EQ(std::count(local.begin(), local.end(), '\n'), 1) << local;
  EXPECT_EQ(Json::parse(local).value("outcome", ""), "offline");
  ASSERT_EQ(Items().size(), 1u);
  const std::string name = Json::parse(ReadWholeFile(Items()[0] / "item.json")).value("history", "");
  ASSERT_FALSE(name.empty());
  EXPECT_FALSE(fs::exists(Uploads() / "history"));

  const ProgramRun sent = Run(nullptr, {"outbox", "send"});
  ASSERT_EQ(sent.exitCode, 0) << sent.out << sent.err;
  EXPECT_EQ(FileNames(Uploads() / "history"), std::set<std::string>{name});
  EXPECT_EQ(ReadWholeFile(Uploads() / "history" / name), local);
  EXPECT_TRUE(Items().empty());
}

// A server that refuses the connection outright (nothing listens) is as out
// of reach as one that hangs; the item waits for that server.
TEST_F(OfflineBackup, ARefusedConnectionIsOutOfReachToo) {
  UseUnreachableServer();
  const ProgramRun run = BackUp({"--offline", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(m_commands, kWholeBackup);
  EXPECT_EQ(LastLineOf(run.out)["outboxWaiting"], 1) << run.out;
  const auto items = Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Json::parse(ReadWholeFile(items[0] / "item.json"))["port"], 1);
}

TEST_F(OfflineBackup, QueuedBackupArrivesOnceWithItsStampWhenTheServerIsBack) {
  m_server->Pause();
  SimProcess sim(DeviceConfig(262, Modules()));
  const ProgramRun queued = Run(&sim, {"backup", "--offline", "--json"});
  EXPECT_TRUE(sim.WaitForCommand("end-0xA0"));
  sim.Stop();
  ASSERT_EQ(queued.exitCode, 0) << queued.out << queued.err;
  const Json result = LastLineOf(queued.out);
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["queued"], true);
  EXPECT_EQ(result["outboxWaiting"], 1);
  EXPECT_TRUE(result["upload"].is_null()) << result;
  const auto stamps = SubFolders(m_work / "bak" / "FK1");
  ASSERT_EQ(stamps.size(), 1u);
  const std::string stamp = stamps[0].filename().string();

  // The log keeps the name of the minute its upload was tried, which may be
  // one before the stamp folder's.
  ASSERT_EQ(Items().size(), 1u);
  const std::string logName = Json::parse(ReadWholeFile(Items()[0] / "item.json"))["log"];
  EXPECT_EQ(logName.size(), 20u) << logName;

  const ProgramRun listed = Run(nullptr, {"outbox"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("Sicherung " + stamp + " (2 Dateien)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("1 Eintrag wartet"), std::string::npos) << listed.out;
  // The item keeps UTC; the listing shows the local time, as the history
  // does. Three hours east of UTC, all year round.
  const std::string created = Json::parse(ReadWholeFile(Items()[0] / "item.json"))["created"];
  std::tm utc{};
  ASSERT_NE(::strptime(created.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr) << created;
  const std::time_t moment = ::timegm(&utc) + 3 * 3600;
  std::tm east{};
  ::gmtime_r(&moment, &east);
  char local[32];
  std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", &east);
  const ProgramRun listedEast =
      RunProgram({FW_FERROWICK, "--server-config", m_config.string(), "outbox"},
                 {.workingDirectory = m_work, .environment = {{"FERROWICK_OUTBOX", Outbox().string()}, {"TZ", "XYZ-3"}}});
  EXPECT_EQ(listedEast.out.find(created), std::string::npos) << listedEast.out;
  EXPECT_NE(listedEast.out.find(std::string("  ") + local + "  Gerät "), std::string::npos) << listedEast.out;

  m_server->Resume();
  const ProgramRun sent = Run(nullptr, {"outbox", "send", "--json"});
  EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
  const Json sentResult = LastLineOf(sent.out);
  EXPECT_EQ(sentResult["sent"], 1) << sent.out;
  EXPECT_EQ(sentResult["waiting"], 0) << sent.out;
  ASSERT_EQ(sentResult["logs"].size(), 1u) << sent.out;
  EXPECT_EQ(sentResult["logs"][0]["queuedName"], logName) << sent.out;
  EXPECT_EQ(sentResult["logs"][0]["storedName"], logName) << sent.out;

  // Exactly what the live run would have stored, under the original stamp.
  const fs::path device = Uploads();
  EXPECT_EQ(FileNames(device / "logit"), (std::set<std::string>{logName}));
  EXPECT_EQ(ReadWholeFile(device / "logit" / logName), kLog);
  EXPECT_EQ(FileNames(device / stamp), (std::set<std::string>{"1_Config.bin", "2_Zaehler.bin"}));
  EXPECT_EQ(ReadWholeFile(device / stamp / "1_Config.bin"), ReadWholeFile(stamps[0] / "1_Config.bin"));
  EXPECT_EQ(ReadWholeFile(device / stamp / "2_Zaehler.bin"), SimGeneratedString(300));
  EXPECT_TRUE(Items().empty());

  // Sent once: a second send finds nothing and changes nothing.
  const auto stored = fs::last_write_time(device / stamp / "2_Zaehler.bin");
  const ProgramRun again = Run(nullptr, {"outbox", "send"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("Im Postausgang wartet nichts"), std::string::npos) << again.out;
  EXPECT_EQ(fs::last_write_time(device / stamp / "2_Zaehler.bin"), stored);
  EXPECT_NE(Run(nullptr, {"outbox"}).out.find("Der Postausgang ist leer"), std::string::npos);
}

// The next Update or backup whose log reaches the server sends what waits,
// once the device's part is done.
TEST_F(OfflineBackup, TheNextRunThatReachesTheServerSendsWhatWaits) {
  std::size_t runs = 0;
  for (const std::string job : {"backup", "update"}) {
    SCOPED_TRACE(job);
    m_server->Pause();
    ASSERT_EQ(BackUp({"--offline"}).exitCode, 0);
    ASSERT_EQ(Items().size(), 1u);
    m_server->Resume();

    // Firmware 261 ends an Update after the log.
    SimProcess sim(DeviceConfig(job == "update" ? 261 : 262, Modules()));
    const ProgramRun live = Run(&sim, {job, "--json"});
    sim.Stop();
    ASSERT_EQ(live.exitCode, 0) << live.out << live.err;
    EXPECT_EQ(LastLineOf(live.out)["outboxWaiting"], 0) << live.out;
    EXPECT_TRUE(Items().empty());
    // Every stamp folder made so far is on the server, each whole.
    for (const fs::path& local : SubFolders(m_work / "bak" / "FK1")) {
      SCOPED_TRACE(local.string());
      EXPECT_EQ(FileNames(Uploads() / local.filename()), (std::set<std::string>{"1_Config.bin", "2_Zaehler.bin"}));
    }
    // The live run and the queued backup, mostly of the same minute: a log
    // each, none replaced by the other, each the device's bytes.
    runs += 2;
    const std::set<std::string> logs = FileNames(Uploads() / "logit");
    EXPECT_EQ(logs.size(), runs) << ::testing::PrintToString(logs);
    for (const auto& name : logs) EXPECT_EQ(ReadWholeFile(Uploads() / "logit" / name), kLog) << name;
  }
}

}  // namespace
}  // namespace fw::test
