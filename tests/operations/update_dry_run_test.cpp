// `update --dry-run` against fk-sim and a real FTP server: the images the
// Update would write, in its order, and nothing that changes the device or
// the server: no 0x55 on the wire, no log read, no upload, no run recorded.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/protocol_codes.h"
#include "tests/operations/e2e_fixture.h"
#include "tests/support/json_schema_check.h"

namespace fw::test {
namespace {

using Commands = std::vector<std::string>;

std::string Pattern(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

class UpdateDryRun : public EndToEnd {
 protected:
  ProgramRun DryRun(const SimProcess& sim, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {FW_FERROWICK, "--port", sim.PortPath(), "--server-config", m_config.string(),
                                     "--record", Recording().string(), "update", "--dry-run"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    options.environment = {{"FERROWICK_OUTBOX", (m_work / "outbox").string()},
                           {"FERROWICK_HISTORY", History().string()}};
    return RunProgram(argv, options);
  }

  std::filesystem::path Recording() const { return m_work / "wire.jsonl"; }
  std::filesystem::path History() const { return m_work / "history.jsonl"; }

  // Every byte the host sent, in order, from the recording.
  std::vector<std::uint8_t> HostBytes() const {
    std::vector<std::uint8_t> bytes;
    std::ifstream in(Recording());
    for (std::string line; std::getline(in, line);) {
      const auto event = nlohmann::json::parse(line);
      if (event.value("dir", "") != "tx") continue;
      const std::string hex = event["hex"];
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
    }
    return bytes;
  }

  // What must hold after any dry run: the device heard its identification
  // and its end code only, and nothing was stored anywhere.
  void ExpectNothingChanged(SimProcess& sim) {
    sim.Stop();
    EXPECT_EQ(sim.Commands(), (Commands{"identify", "end-0xA0"}));
    EXPECT_TRUE(sim.StoredImages().empty());
    const auto sent = HostBytes();
    ASSERT_FALSE(sent.empty()) << "the recording holds the host's bytes";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), protocol::kWriteImage), 0) << "an image write began";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), protocol::kEndSession), 5) << "the end code, five times";
    EXPECT_FALSE(std::filesystem::exists(m_server->Home(kUploadUser) / kDeviceFolder)) << "something was uploaded";
    EXPECT_FALSE(std::filesystem::exists(History())) << "a dry run is no service run";
    EXPECT_FALSE(std::filesystem::exists(m_work / "bak"));
  }
};

TEST_F(UpdateDryRun, ListsTheImagesInWriteOrderWithSizeAndHeaderTime) {
  // Listing order is LIST's: by name on this server, whatever order the files came in.
  StartServer({{"b_main.bin", Pattern(500, 9)}, {"a_boot.bin", Pattern(3508, 7)}}, {"archiv"});
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = DryRun(sim);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto heading = run.out.find("Das Update würde 2 Firmware-Dateien schreiben, in dieser Reihenfolge:\n");
  const auto first = run.out.find("  1. a_boot.bin  3508 Bytes, Kopfzeit 20");
  const auto second = run.out.find("  2. b_main.bin  500 Bytes, Kopfzeit 20");
  ASSERT_NE(heading, std::string::npos) << run.out;
  ASSERT_NE(first, std::string::npos) << run.out;
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_LT(heading, first);
  EXPECT_LT(first, second);
  EXPECT_NE(run.out.find("Probelauf: nichts ins Gerät geschrieben"), std::string::npos) << run.out;
  // The folder is passed over as the Update passes it over.
  EXPECT_NE(run.err.find("archiv"), std::string::npos) << run.err;
  ExpectNothingChanged(sim);
}

TEST_F(UpdateDryRun, JsonNamesThePlannedImagesAndMatchesTheSchema) {
  StartServer({{"a_boot.bin", Pattern(3508, 7)}, {"b_main.bin", Pattern(500, 9)}});
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = DryRun(sim, {"--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(JsonEventSchemaProblems(m_work, run.out), "") << run.out;
  std::vector<nlohmann::json> events;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_GE(events.size(), 2u);
  const nlohmann::json& result = events.back();
  EXPECT_EQ(result["dryRun"], true);
  EXPECT_EQ(result["outcome"], "completed");
  ASSERT_EQ(result["plannedImages"].size(), 2u) << result;
  EXPECT_EQ(result["plannedImages"][0]["name"], "a_boot.bin");
  EXPECT_EQ(result["plannedImages"][0]["bytes"], 3508);
  EXPECT_TRUE(result["plannedImages"][0]["headerTime"].is_string());
  EXPECT_EQ(result["plannedImages"][1]["name"], "b_main.bin");
  // No transfer ran: no log read, no download, no write.
  for (const nlohmann::json& event : events) EXPECT_NE(event["event"], "progress") << event;
  ExpectNothingChanged(sim);
}

TEST_F(UpdateDryRun, SaysWhatTheUpdateWouldRefuseOrLeaveOut) {
  struct Case {
    const char* what;
    std::vector<FtpTestFile> firmware;
    int firmwareVersion;
    int exitCode;
    const char* shown;  // on stdout (exit 0) or stderr (exit 1)
  };
  const std::vector<Case> cases = {
      {"a file that can never be an image refuses the set", {{"a_boot.bin", Pattern(3508, 7)}, {"b_stub.bin", "x"}},
       262, 1, "b_stub.bin"},
      {"a device below version 262 takes no firmware", {{"a_boot.bin", Pattern(3508, 7)}}, 261, 0,
       "Das Gerät hat Firmware-Version 261 und nimmt erst ab Version 262 Firmware vom Server."},
      {"an empty account", {}, 262, 0, "Das Update würde keine Firmware schreiben."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    StartServer(test.firmware);
    SimProcess sim(DeviceConfig(test.firmwareVersion));
    const ProgramRun run = DryRun(sim);
    EXPECT_EQ(run.exitCode, test.exitCode) << run.out << run.err;
    EXPECT_NE((test.exitCode == 0 ? run.out : run.err).find(test.shown), std::string::npos) << run.out << run.err;
    ExpectNothingChanged(sim);
    m_server.reset();
  }
}

// The dry run learns of a missing firmware account as the Update does: the
// device's own account is named, ferrowick.conf is not blamed for it.
TEST_F(UpdateDryRun, ADeviceWithoutFirmwareAccountIsNamedAsSuch) {
  StartServer({{"a_boot.bin", Pattern(3508, 7)}});
  nlohmann::json config = DeviceConfig(262);
  config["identity"]["device_number"] = "0A 1B 02 C3 FF";
  SimProcess sim(config);
  const ProgramRun run = DryRun(sim);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find("Auf dem Server gibt es für das Gerät 0A1B02C3FF kein Firmware-Konto"),
            std::string::npos)
      << run.out << run.err;
  EXPECT_EQ((run.out + run.err).find("ferrowick.conf"), std::string::npos) << run.out << run.err;
  ExpectNothingChanged(sim);
}

}  // namespace
}  // namespace fw::test
