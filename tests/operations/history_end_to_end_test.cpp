// Every run of the real `ferrowick` against fk-sim and the test FTP server
// leaves one record in the service history: what it identified, wrote and
// backed up, with hashes that match the bytes on disk and on the wire, how
// it ended, and (where the site asks for it) the same record on the server.

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

#include <gmock/gmock.h>

#include "core/messages.h"
#include "core/state.h"
#include "history/service_history.h"
#include "tests/operations/e2e_fixture.h"
#include "tests/support/scoped_history_file.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string Firmware(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

// Module 2 names itself "Zähler" in code page 1252 (0xE4 for "ä"); its
// three data bytes follow the 16-byte header.
nlohmann::json TwoModules() {
  return nlohmann::json::array(
      {{{"name", "Config"}, {"data", {{"size", 64}}}},
       {{"image", {{"hex", "04 5A E4 68 6C 65 72 00 00 00 00 00 00 00 00 00 01 02 03"}}}}});
}

class RunRecords : public EndToEnd {
 protected:

  std::vector<HistoryEntry> Records() const {
    auto entries = ReadHistory(m_history);
    EXPECT_TRUE(entries.has_value());
    return entries ? *entries : std::vector<HistoryEntry>{};
  }

  ProgramRun History(std::vector<std::string> options) const {
    options.insert(options.begin(), {FW_FERROWICK, "--server-config", m_config.string(), "history"});
    return RunProgram(options, {.workingDirectory = m_work});
  }

  // Nothing the site keeps secret is in `text`.
  static void ExpectNoSecret(const std::string& text) {
    for (const char* secret : {kUploadPassword, kUpdatePassword, kDevicePassword}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }

  const fs::path m_history = m_work / "history.jsonl";
  const ScopedHistoryFile m_historyForPrograms{m_history};
};

TEST_F(RunRecords, BackupAndUpdateEachAppendOneRecordWithTheHashesOfTheirBytes) {
  const std::string boot = Firmware(3508, 7);
  const std::string main = Firmware(500, 9);
  StartServer({{"a_boot.bin", boot}, {"b_main.bin", main}});
  SimProcess sim(DeviceConfig(262, TwoModules()));
  const ProgramRun backup = Ferrowick(sim, {"backup"});
  ASSERT_EQ(backup.exitCode, 0) << backup.err;
  const ProgramRun update = Ferrowick(sim, {"update"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  ASSERT_TRUE(sim.WaitForCommand("end-0xB0"));
  sim.Stop();

  const std::vector<HistoryEntry> records = Records();
  ASSERT_EQ(records.size(), 2u);
  for (const HistoryEntry& entry : records) {
    SCOPED_TRACE(entry.json);
    EXPECT_EQ(entry.record.port, sim.PortPath());
    EXPECT_EQ(entry.record.deviceNumber, std::optional<std::string>(kDeviceFolder));
    EXPECT_EQ(entry.record.firmwareVersion, std::optional<int>(262));
    EXPECT_EQ(entry.record.outcome, kHistoryCompleted);
    EXPECT_EQ(entry.record.exitStatus, 0);
    EXPECT_FALSE(entry.record.computer.empty());
    EXPECT_FALSE(entry.record.user.empty());
    EXPECT_EQ(entry.record.programBuild, kProgramBuild);
    // The log the run stored is where the record says.
    EXPECT_TRUE(fs::is_regular_file(m_server->Home(kUploadUser) / entry.record.serverLog)) << entry.record.serverLog;
  }

  const HistoryRecord& saved = records[0].record;
  EXPECT_EQ(saved.operation, kHistoryBackup);
  const auto stamps = SubFolders(m_work / "bak" / "FK1");
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_TRUE(fs::equivalent(saved.localFolder, stamps[0])) << saved.localFolder;
  EXPECT_EQ(saved.serverBackupFolder, std::string(kDeviceFolder) + "/" + stamps[0].filename().string());
  ASSERT_EQ(saved.modules.size(), 2u);
  const struct {
    int index;
    const char* name;
    const char* file;
    std::size_t bytes;
  } modules[] = {{1, "Config", "1_Config.bin", 64}, {2, "Zähler", "2_Zähler.bin", 3}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(modules[i].file);
    EXPECT_EQ(saved.modules[i].index, modules[i].index);
    EXPECT_EQ(saved.modules[i].name, modules[i].name);
    EXPECT_EQ(saved.modules[i].bytes, modules[i].bytes);
    EXPECT_EQ(saved.modules[i].sha256, Sha256Of(ReadWholeFile(stamps[0] / modules[i].file)));
  }
  EXPECT_TRUE(saved.images.empty());

  const HistoryRecord& updated = records[1].record;
  EXPECT_EQ(updated.operation, kHistoryUpdate);
  EXPECT_TRUE(updated.modules.empty());
  EXPECT_EQ(updated.localFolder, "");
  const auto written = sim.StoredImages();
  ASSERT_EQ(written.size(), 2u);
  ASSERT_EQ(updated.images.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& sent = i == 0 ? boot : main;
    EXPECT_EQ(updated.images[i].name, i == 0 ? "a_boot.bin" : "b_main.bin");
    EXPECT_EQ(updated.images[i].bytes, sent.size());
    EXPECT_EQ(updated.images[i].sha256, Sha256Of(sent));
    EXPECT_EQ(updated.images[i].sha256, Sha256Hex(written[i].framed));
    EXPECT_EQ(updated.images[i].attempts, 1);
    EXPECT_TRUE(updated.images[i].written);
    // The time the record names is the one the device got in the header.
    SimHeaderTime noted;
    int year = 0;
    ASSERT_EQ(std::sscanf(updated.images[i].headerTime.c_str(), "%d-%d-%d %d:%d:%d", &year, &noted.month, &noted.day,
                          &noted.hour, &noted.minute, &noted.second),
              6)
        << updated.images[i].headerTime;
    noted.yearSince1980 = year - 1980;
    EXPECT_TRUE(SidecarTimeIs(written[i].sidecar, noted));
  }

  // history_upload is off by default: the server's layout stays as it was.
  EXPECT_FALSE(fs::exists(Uploads() / "history"));
  ExpectNoSecret(ReadWholeFile(m_history));

  // The stored lines, the module hashes among them, are what --json prints.
  const ProgramRun json = History({"--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, ReadWholeFile(m_history));
  EXPECT_NE(json.out.find(saved.modules[1].sha256), std::string::npos);

  const ProgramRun intact = History({"--verify"});
  EXPECT_EQ(intact.exitCode, 0) << intact.err;
  EXPECT_EQ(intact.out, messages::HistoryIntact(2, m_history.string()) + "\n");

  // One byte of the backup's record changed by hand: a module's size.
  std::string text = ReadWholeFile(m_history);
  const auto at = text.find("\"bytes\":64,");
  ASSERT_NE(at, std::string::npos) << text;
  text[at + 9] = '5';
  std::ofstream(m_history, std::ios::binary | std::ios::trunc) << text;
  const ProgramRun changed = History({"--verify"});
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_EQ(changed.err, messages::HistoryBroken(2, messages::kHistoryLineChainBroken, m_history.string()) + "\n");
}

// The repair an append makes must never turn into a cover-up: a line edited
// by hand, then the final line end lost (editors do that on save), then one
// more run. The genuine last record, whole but for its line end, stays byte
// for byte, the new record chains to it, and --verify still names the
// first break.
TEST_F(RunRecords, AnEditedHistoryWithALostLineEndStaysBrokenAfterTheNextRun) {
  StartServer();
  SimProcess sim(DeviceConfig(262, TwoModules()));
  for (const char* command : {"backup", "update", "backup"}) {
    const ProgramRun run = Ferrowick(sim, {command});
    ASSERT_EQ(run.exitCode, 0) << command << ": " << run.err;
  }
  std::string text = ReadWholeFile(m_history);
  const std::size_t secondStart = text.find('\n') + 1;
  const std::size_t at = text.find("\"update\"", secondStart);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 8, "\"backup\"");
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  std::ofstream(m_history, std::ios::binary | std::ios::trunc) << text;
  const std::string genuineThird = text.substr(text.rfind('\n') + 1);

  const ProgramRun before = History({"--verify"});
  EXPECT_EQ(before.exitCode, 1);
  EXPECT_EQ(before.err, messages::HistoryBroken(3, messages::kHistoryLineChainBroken, m_history.string()) + "\n");

  const ProgramRun next = Ferrowick(sim, {"update"});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  sim.Stop();
  const std::string after = ReadWholeFile(m_history);
  EXPECT_EQ(after.substr(0, text.size() + 1), text + "\n") << "every line kept, the third given its line end";
  const std::string fourth = after.substr(text.size() + 1);
  ASSERT_FALSE(fourth.empty());
  EXPECT_EQ(nlohmann::json::parse(fourth).value("previous", ""), Sha256Of(genuineThird));

  const ProgramRun verify = History({"--verify"});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_EQ(verify.err, messages::HistoryBroken(3, messages::kHistoryLineChainBroken, m_history.string()) + "\n");
  EXPECT_EQ(Records().size(), 4u);
}

// Runs that did not complete are recorded as well, each with what it
// learned before it ended.
TEST_F(RunRecords, FailedRunsAreRecordedWithWhatTheyLearned) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    bool serverUp;
    bool deviceAnswers;
    std::string_view operation;
  };
  const Case cases[] = {
      {"update, server down", {"update"}, false, true, kHistoryUpdate},
      {"backup, server down", {"backup"}, false, true, kHistoryBackup},
      {"update, device silent", {"update"}, true, false, kHistoryUpdate},
      {"write of a missing file", {"write", "missing.bin"}, true, true, kHistoryWrite},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.serverUp) {
      StartServer();
    } else {
      UseUnreachableServer();
    }
    nlohmann::json config = DeviceConfig(262, TwoModules());
    if (!c.deviceAnswers) config["faults"] = {{{"command", "identify"}, {"action", "reply"}, {"byte", "0x00"}}};
    SimProcess sim(config);
    const ProgramRun run = Ferrowick(sim, c.command);
    EXPECT_EQ(run.exitCode, 1) << run.err;

    const std::vector<HistoryEntry> records = Records();
    ASSERT_EQ(records.size(), ++expected) << "one record per run";
    const HistoryRecord& record = records.back().record;
    EXPECT_EQ(record.operation, c.operation);
    EXPECT_EQ(record.outcome, kHistoryFailed);
    EXPECT_EQ(record.exitStatus, 1);
    EXPECT_EQ(record.port, sim.PortPath());
    // A server that was never reached named no place on it.
    EXPECT_EQ(record.serverLog, "");
    // A device that identified itself is named; one that did not is not,
    // and a file that could not be read never reached the device.
    const bool identified = c.deviceAnswers && c.operation != kHistoryWrite;
    EXPECT_EQ(record.deviceNumber.has_value(), identified);
    EXPECT_EQ(record.firmwareVersion.has_value(), identified);
    // Only the write ended before its port opened: the device was never
    // addressed. The others opened it, whether or not the device answered.
    EXPECT_EQ(record.portOpened, c.operation == kHistoryWrite ? std::optional<bool>(false) : std::nullopt);
    m_server.reset();
  }
  EXPECT_TRUE(VerifyHistory(m_history).Intact());
}

// A write records the image as the device received it, and the self-update
// command records its check, with no device.
TEST_F(RunRecords, WriteAndSelfUpdateAreRecorded) {
  StartServer();
  SimProcess sim(nlohmann::json::parse(R"({"identity": {"device_number": "12 34 56 78 9A", "module_count": 3}})"));
  std::ofstream(m_work / "3_Config.bin", std::ios::binary) << std::string(100, '\x2A');
  const ProgramRun write = Ferrowick(sim, {"write", "3_Config.bin"});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  ASSERT_TRUE(sim.WaitForCommand("write-image"));
  // The update account offers no program file: the check fails.
  const ProgramRun check = Ferrowick(sim, {"self-update"});
  EXPECT_EQ(check.exitCode, 1) << check.err;

  const std::vector<HistoryEntry> records = Records();
  ASSERT_EQ(records.size(), 2u);
  const HistoryRecord& written = records[0].record;
  EXPECT_EQ(written.operation, kHistoryWrite);
  EXPECT_EQ(written.outcome, kHistoryCompleted);
  EXPECT_EQ(written.deviceNumber, std::optional<std::string>(kDeviceFolder));
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(written.images.size(), 1u);
  EXPECT_EQ(written.images[0].name, "4.eep");
  EXPECT_EQ(written.images[0].bytes, images[0].framed.size());
  EXPECT_EQ(written.images[0].sha256, Sha256Hex(images[0].framed));
  EXPECT_TRUE(written.images[0].written);

  const HistoryRecord& checked = records[1].record;
  EXPECT_EQ(checked.operation, kHistorySelfUpdate);
  EXPECT_EQ(checked.outcome, kHistoryFailed);
  EXPECT_EQ(checked.exitStatus, 1);
  EXPECT_FALSE(checked.deviceNumber.has_value());
  EXPECT_EQ(checked.port, "");
}

// With history_upload on, each record that names a device is also stored
// on the server, in the device's folder, as the PC's history holds it.
TEST_F(RunRecords, HistoryUploadStoresTheSameRecordOnTheServer) {
  StartServer();
  WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()) + "[site]\nhistory_upload = on\n");
  SimProcess sim(DeviceConfig(262, TwoModules()));
  const ProgramRun backup = Ferrowick(sim, {"backup"});
  ASSERT_EQ(backup.exitCode, 0) << backup.err;
  // A run that identifies no device has no folder to go to.
  const ProgramRun check = Ferrowick(sim, {"self-update"});
  EXPECT_EQ(check.exitCode, 1) << check.err;
  EXPECT_EQ(Records().size(), 2u);

  const fs::path folder = Uploads() / "history";
  const std::set<std::string> names = FileNames(folder);
  ASSERT_EQ(names.size(), 1u) << "exactly one record on the server";
  const std::string name = *names.begin();
  // gtest's own expressions: std::regex trips a false warning of GCC 12's
  // optimiser in the sanitizer build.
  EXPECT_THAT(name, ::testing::MatchesRegex(
                        R"([0-9]{4}\.[0-9]{2}\.[0-9]{2}_[0-9]{2}\.[0-9]{2}\.[0-9]{2}_[A-Za-z0-9_-]+\.json)"));
  const std::string stored = ReadWholeFile(folder / name);
  const std::string local = ReadWholeFile(m_history);
  EXPECT_EQ(stored, local.substr(0, local.find('\n') + 1));
  EXPECT_EQ(nlohmann::json::parse(stored).value("operation", ""), "backup");
  ExpectNoSecret(stored);
  ExpectNoSecret(local);

  // A server gone by the end of the run: the record stays on the PC, and a
  // note says it did not reach the server.
  m_server->Stop();
  const ProgramRun offline = Ferrowick(sim, {"update"});
  EXPECT_EQ(offline.exitCode, 1);
  EXPECT_NE(offline.err.find(messages::HistoryNotUploaded("")), std::string::npos) << offline.err;
  ASSERT_EQ(Records().size(), 3u);
  EXPECT_EQ(Records().back().record.outcome, kHistoryFailed);
}

// `lines` written as a history with the chain recomputed over them, as
// someone covering a change would: --verify then passes.
std::string Rechained(std::vector<nlohmann::json> lines) {
  std::string text;
  std::string previous(kHistoryFirstPrevious);
  for (nlohmann::json& line : lines) {
    line["previous"] = previous;
    const std::string dumped = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    previous = Sha256Of(dumped);
    text += dumped + "\n";
  }
  return text;
}

// The server's copies (history_upload = on) as the witness the chain cannot
// be: a history rewritten on the PC with its chain recomputed passes
// --verify, and --verify --server finds it.
TEST_F(RunRecords, VerifyWithTheServerFindsAHistoryRewrittenOnThePc) {
  StartServer();
  WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()) + "[site]\nhistory_upload = on\n");
  SimProcess sim(DeviceConfig(262, TwoModules()));
  for (const char* command : {"backup", "update"}) {
    const ProgramRun run = Ferrowick(sim, {command});
    ASSERT_EQ(run.exitCode, 0) << command << ": " << run.err;
  }
  sim.Stop();
  const ProgramRun matching = History({"--verify", "--server"});
  EXPECT_EQ(matching.exitCode, 0) << matching.err;
  EXPECT_NE(matching.out.find(messages::HistoryMatchesServer(2)), std::string::npos) << matching.out;

  const std::string genuine = ReadWholeFile(m_history);
  std::vector<nlohmann::json> lines;
  for (std::size_t start = 0, end = 0; (end = genuine.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(genuine.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 2u);
  struct Case {
    const char* name;
    std::function<std::vector<nlohmann::json>(std::vector<nlohmann::json>)> rewrite;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"a firmware number changed",
       [](auto rewritten) {
         rewritten[0]["firmware"] = 263;
         return rewritten;
       },
       {"Eintrag in Zeile 1 weicht von seiner Kopie auf dem Server ab", "Eintrag in Zeile 2 weicht von seiner Kopie",
        "2 Unterschiede"}},
      {"the first record removed",
       [](auto rewritten) { return std::vector<nlohmann::json>{rewritten[1]}; },
       {"Eintrag in Zeile 1 weicht von seiner Kopie", "Eintrag dieses PCs auf dem Server fehlt in der Servicechronik (" +
                                                          std::string(kDeviceFolder) + "/history/"}},
      {"a record made up",
       [](auto rewritten) {
         nlohmann::json madeUp = rewritten[1];
         madeUp["timeLocal"] = "2026-01-05T08:00:00+01:00";
         rewritten.push_back(madeUp);
         return rewritten;
       },
       {"Eintrag in Zeile 3 fehlt auf dem Server", "1 Unterschied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(m_history, std::ios::binary | std::ios::trunc) << Rechained(c.rewrite(lines));
    const ProgramRun chain = History({"--verify"});
    EXPECT_EQ(chain.exitCode, 0) << "the recomputed chain passes on its own: " << chain.err;
    const ProgramRun witnessed = History({"--verify", "--server"});
    EXPECT_EQ(witnessed.exitCode, 1) << witnessed.out;
    for (const std::string& text : c.found) EXPECT_NE(witnessed.err.find(text), std::string::npos) << witnessed.err;
  }

  // Without history_upload there are no copies to compare with.
  WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()));
  const ProgramRun noCopies = History({"--verify", "--server"});
  EXPECT_EQ(noCopies.exitCode, 1);
  EXPECT_NE(noCopies.err.find(messages::kHistoryServerNeedsUpload), std::string::npos) << noCopies.err;
}

// A history that cannot be written is a note; the run's result stands.
TEST_F(RunRecords, AHistoryThatCannotBeWrittenLeavesTheRunAsItWas) {
  StartServer();
  std::ofstream(m_work / "plain-file") << "not a folder";
  const ScopedHistoryFile unwritable(m_work / "plain-file" / "history.jsonl");
  SimProcess sim(DeviceConfig(261));
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find(messages::HistoryNotWritten("")), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(messages::kSummaryHeading), std::string::npos) << run.out;
}

}  // namespace
}  // namespace fw::test
