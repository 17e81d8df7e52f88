// Recording a session with `ferrowick --record` and playing it back with
// `fk-sim --replay`: the replayed device must lead the same command to the
// same outcome with the same host bytes, report a host that departs from
// the recording at the right place, and a recording must hold no secret.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_site.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a replayed identity gives: the recording holds 00 for every password byte.
constexpr const char* kReplayedDevicePassword = "000000000000";

std::vector<json> RecordLines(const fs::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    if (!text.empty()) lines.push_back(json::parse(text));
  }
  return lines;
}

// All wire bytes of one direction ("tx" or "rx"), as one hex string.
std::string Stream(const std::vector<json>& lines, const std::string& dir) {
  std::string hex;
  for (const auto& line : lines) {
    if (line.value("dir", "") == dir) hex += line.at("hex").get<std::string>();
  }
  return hex;
}

// The files under `folder`, by path relative to it, with their contents.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadWholeFile(entry.path());
  }
  return files;
}

// The same files with the time-stamped names (log and backup folder) left
// out: two runs minutes apart store the same bytes under other stamps.
std::multiset<std::string> Contents(const fs::path& folder) {
  std::multiset<std::string> contents;
  for (const auto& [name, bytes] : Tree(folder)) contents.insert(fs::path(name).filename().string() + "=" + bytes);
  return contents;
}

std::string Firmware(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return bytes;
}

json Device(json modules = json::array()) {
  return {{"identity",
           {{"device_number", "12 34 56 78 9A"}, {"firmware_version", 262}, {"password", "A1 A2 A3 A4 A5 A6"}}},
          {"log", {{"lines", {"2026-12-14 06:00:01 Start", "2026-12-14 06:00:02 Pumpe an"}}}},
          {"modules", std::move(modules)}};
}

// One side of a comparison: a working folder, an FTP server whose firmware
// account has `devicePassword`, and the ferrowick.conf pointing there.
class World {
 public:
  World(const fs::path& work, const std::string& devicePassword, const std::vector<FtpTestFile>& firmware)
      : m_work(work) {
    fs::remove_all(m_work);
    fs::create_directories(m_work);
    FtpServerOptions options;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kDeviceFolder, devicePassword, false, firmware, {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
    m_server = FtpServer::Start(std::move(options));
    // The image header carries the firmware file's time: both worlds give
    // the same one, or the host bytes would differ in it.
    using namespace std::chrono;
    const auto fixed = file_clock::from_sys(sys_seconds{sys_days{year{2025} / June / 1}} + hours(12));
    for (const auto& file : firmware) fs::last_write_time(m_server->Home(kDeviceFolder) / file.path, fixed);
    m_config = m_work / "ferrowick.conf";
    std::ofstream(m_config) << m_server->ConfigText(kUploadUser, kUpdateUser, kPlaceholderKey);
    ::chmod(m_config.c_str(), 0600);
  }

  ProgramRun Ferrowick(const std::string& port, const fs::path& record, const std::vector<std::string>& command) {
    std::vector<std::string> argv = {FW_FERROWICK, "--port", port, "--server-config", m_config.string(),
                                     "--record", record.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    return RunProgram(argv, options);
  }

  fs::path Uploads() const { return m_server->Home(kUploadUser) / kDeviceFolder; }
  const fs::path& Work() const { return m_work; }

 private:
  fs::path m_work;
  fs::path m_config;
  std::unique_ptr<FtpServer> m_server;
};

class RecordReplay : public ::testing::Test {
 protected:
  static SimProcessOptions ReplayOf(const fs::path& recording) {
    SimProcessOptions options;
    options.withoutConfig = true;
    options.extraArguments = {"--replay", recording.string(), "--fast"};
    return options;
  }

  // What a recording must never hold: the device's password bytes (checked
  // where the identity record stands) and any password of the conf.
  static void ExpectNoSecrets(const fs::path& recording) {
    const std::string text = ReadWholeFile(recording);
    for (const char* secret : {kUploadPassword, kUpdatePassword, kDevicePassword, "a1a2a3a4a5a6"}) {
      SCOPED_TRACE(secret);
      EXPECT_EQ(text.find(secret), std::string::npos);
    }
    // The identity is the first answer: 0xCF, then the 22-byte record.
    const std::string rx = Stream(RecordLines(recording), "rx");
    ASSERT_GE(rx.size(), 46u);
    EXPECT_EQ(rx.substr(0, 2), "cf");
    EXPECT_EQ(rx.substr(2 + 5 * 2, 10), "123456789a") << "device number, bytes 5 to 9";
    EXPECT_EQ(rx.substr(2 + 15 * 2, 12), "000000000000") << "password, bytes 15 to 20";
  }

  ScratchFolder m_scratch{"fk-record", ScratchKept::kWhenTheTestFailed};
  const fs::path m_root = m_scratch.Path();
};

TEST_F(RecordReplay, UpdateWithARefusedBlockReplaysToTheSameOutcomeAndHostBytes) {
  const std::vector<FtpTestFile> firmware = {{"fw.bin", Firmware(600)}};
  const fs::path recorded = m_root / "update.jsonl";
  ProgramRun original;
  std::multiset<std::string> originalUploads;
  {
    World world(m_root / "original", kDevicePassword, firmware);
    json device = Device();
    // The image's only block is the final one, number 1; the first try is refused.
    device["faults"] = {{{"command", "write-image"}, {"action", "block_answer"}, {"block", 1}, {"byte", "0x00"}}};
    SimProcess sim(device);
    original = world.Ferrowick(sim.PortPath(), recorded, {"update"});
    sim.Stop();
    ASSERT_EQ(sim.StoredImages().size(), 1u) << original.err;
    ASSERT_EQ(sim.Events("fault").size(), 1u) << "the block was refused once";
    originalUploads = Contents(world.Uploads());
  }
  ASSERT_FALSE(originalUploads.empty());
  ExpectNoSecrets(recorded);

  const std::vector<json> lines = RecordLines(recorded);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().value("format", ""), "ferrowick-record");
  EXPECT_EQ(lines.front().value("version", 0), 1);
  EXPECT_EQ(lines.back().value("exit", -1), original.exitCode);
  bool firmwareLogin = false;
  bool logStored = false;
  for (const auto& line : lines) {
    if (!line.contains("ftp")) continue;
    if (line["ftp"] == std::string("login ") + kDeviceFolder) firmwareLogin = line["ok"].get<bool>();
    if (line["ftp"].get<std::string>().rfind("put ", 0) == 0) logStored = line["ok"].get<bool>();
  }
  EXPECT_TRUE(firmwareLogin) << "the firmware account's login is a recorded step";
  EXPECT_TRUE(logStored) << "the log upload is a recorded step";

  World replayWorld(m_root / "replay", kReplayedDevicePassword, firmware);
  const fs::path rerecorded = m_root / "update-replayed.jsonl";
  SimProcess replay(json::object(), ReplayOf(recorded));
  const ProgramRun replayed = replayWorld.Ferrowick(replay.PortPath(), rerecorded, {"update"});
  ASSERT_TRUE(replay.WaitForEvent("replay-complete")) << replay.StandardError() << replayed.err;
  EXPECT_EQ(replay.Stop(), 0) << replay.StandardError();

  EXPECT_EQ(replayed.exitCode, original.exitCode) << replayed.err;
  EXPECT_EQ(replayed.out, original.out);
  EXPECT_EQ(Contents(replayWorld.Uploads()), originalUploads);
  const std::vector<json> again = RecordLines(rerecorded);
  EXPECT_EQ(Stream(again, "tx"), Stream(lines, "tx"));
  EXPECT_EQ(Stream(again, "rx"), Stream(lines, "rx"));
}

class RecordedBackup : public RecordReplay {
 protected:
  // A backup of three modules, the second of which never answers.
  void RecordBackup() {
    m_recording = m_root / "backup.jsonl";
    World world(m_root / "original", kDevicePassword, {});
    json device = Device(json::array({{{"name", "Config"}, {"data", {{"size", 40}}}},
                                      {{"name", "Stumm"}, {"data", {{"size", 40}}}},
                                      {{"name", "Zaehler"}, {"data", {{"size", 300}}}}}));
    device["faults"] = {{{"command", "module"}, {"occurrence", 2}, {"action", "silent"}}};
    SimProcess sim(device);
    m_original = world.Ferrowick(sim.PortPath(), m_recording, {"backup"});
    sim.Stop();
    m_originalLocal = Contents(world.Work() / "bak");
    m_originalUploads = Contents(world.Uploads());
  }

  fs::path m_recording;
  ProgramRun m_original;
  std::multiset<std::string> m_originalLocal;
  std::multiset<std::string> m_originalUploads;
};

TEST_F(RecordedBackup, WithASilentModuleReplaysToTheSameFilesAndHostBytes) {
  RecordBackup();
  ASSERT_EQ(m_originalLocal.size(), 2u) << "modules 1 and 3; " << m_original.err;
  ExpectNoSecrets(m_recording);

  World replayWorld(m_root / "replay", kReplayedDevicePassword, {});
  const fs::path rerecorded = m_root / "backup-replayed.jsonl";
  SimProcess replay(json::object(), ReplayOf(m_recording));
  const ProgramRun replayed = replayWorld.Ferrowick(replay.PortPath(), rerecorded, {"backup"});
  ASSERT_TRUE(replay.WaitForEvent("replay-complete")) << replay.StandardError() << replayed.err;
  EXPECT_EQ(replay.Stop(), 0) << replay.StandardError();

  EXPECT_EQ(replayed.exitCode, m_original.exitCode) << replayed.err;
  EXPECT_EQ(Contents(replayWorld.Work() / "bak"), m_originalLocal);
  EXPECT_EQ(Contents(replayWorld.Uploads()), m_originalUploads);
  EXPECT_EQ(Stream(RecordLines(rerecorded), "tx"), Stream(RecordLines(m_recording), "tx"));
}

TEST_F(RecordedBackup, AnotherCommandIsReportedWhereItDepartsOrWhereItStopped) {
  RecordBackup();
  const std::size_t hostBytes = Stream(RecordLines(m_recording), "tx").size() / 2;
  // Both commands share the backup's first command (0x30 five times).
  // read-module then asks for a module where the backup asked for the log;
  // identify closes the port without an end code, so nothing departs and
  // only a stop tells how far the host got.
  struct Case {
    std::vector<std::string> command;
    bool stopFirst;
    int exitStatus;
    std::string report;
  };
  const std::vector<Case> cases = {
      {{"read-module", "1", "--out-dir", "."}, false, 3,
       "at host byte offset 5: expected 95 95 95 95 95, received 90 90 90 90 90"},
      {{"identify"}, true, 4, "5 of " + std::to_string(hostBytes) + " host bytes arrived"},
  };
  World replayWorld(m_root / "replay", kReplayedDevicePassword, {});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.command[0]);
    SimProcess replay(json::object(), ReplayOf(m_recording));
    replayWorld.Ferrowick(replay.PortPath(), m_root / "other.jsonl", test.command);
    EXPECT_EQ(test.stopFirst ? replay.Stop() : replay.WaitForExit(), test.exitStatus);
    const std::string err = replay.StandardError();
    EXPECT_NE(err.find(test.report), std::string::npos) << err;
    EXPECT_TRUE(replay.Events("replay-complete").empty());
  }
}

TEST_F(RecordedBackup, AnAlteredHostByteIsReportedAtItsOffset) {
  RecordBackup();
  // The first module index the host sent (the write after the first 0x6F)
  // becomes 07 in the recording: the host's real 01 departs there.
  std::vector<json> lines = RecordLines(m_recording);
  std::size_t offset = 0;
  bool afterReply = false;
  bool altered = false;
  for (auto& line : lines) {
    if (!line.contains("dir")) continue;
    const std::string hex = line["hex"];
    if (line["dir"] == "rx") {
      afterReply = hex == "6f";
      continue;
    }
    if (afterReply && hex == "01") {
      line["hex"] = "07";
      altered = true;
      break;
    }
    offset += hex.size() / 2;
  }
  ASSERT_TRUE(altered);
  const fs::path changed = m_root / "altered.jsonl";
  {
    std::ofstream out(changed);
    for (const auto& line : lines) out << line.dump() << '\n';
  }

  World replayWorld(m_root / "replay", kReplayedDevicePassword, {});
  SimProcess replay(json::object(), ReplayOf(changed));
  replayWorld.Ferrowick(replay.PortPath(), m_root / "again.jsonl", {"backup"});
  EXPECT_EQ(replay.WaitForExit(), 3);
  const std::string err = replay.StandardError();
  EXPECT_NE(err.find("at host byte offset " + std::to_string(offset) + ": expected 07"), std::string::npos) << err;
  EXPECT_NE(err.find("received 01"), std::string::npos) << err;
}

}  // namespace
}  // namespace fw::test
