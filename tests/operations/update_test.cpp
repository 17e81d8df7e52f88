#include <algorithm>

#include "tests/operations/e2e_fixture.h"
#include "tests/support/json_schema_check.h"

namespace fw::test {
namespace {

using Commands = std::vector<std::string>;

std::string FramedFirmware(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

// The log as the device sends it: its lines, each with CR LF.
std::string DeviceLog() {
  return "2026-12-14 06:00:01 Start\r\n2026-12-14 06:00:02 Pumpe an\r\nZ\xC3\xA4hler 17\r\n";
}

std::vector<std::filesystem::path> StoredLogs(const std::filesystem::path& logit) {
  std::vector<std::filesystem::path> logs;
  if (!std::filesystem::is_directory(logit)) return logs;
  for (const auto& entry : std::filesystem::directory_iterator(logit)) logs.push_back(entry.path());
  return logs;
}

TEST_F(EndToEnd, UpdateBelowVersion262StoresTheLogAndConfirmsIt) {
  StartServer({{"fw1.bin", FramedFirmware(3006, 1)}});
  SimProcess sim(DeviceConfig(261));
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim.WaitForCommand("log-stored-0x71"));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "log-stored-0x71"}));
  EXPECT_EQ(sim.CommandByteCount(0x71), 5);
  const auto logs = StoredLogs(Uploads() / "logit");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(ReadWholeFile(logs[0]), DeviceLog());
  EXPECT_EQ(logs[0].filename().string().size(), 20u);  // YYYY.MM.DD_hh.mm.txt
  EXPECT_TRUE(sim.StoredImages().empty());
}

// A device the server keeps no firmware account for is an ordinary case:
// the Update ends well and says that no firmware was installed, naming the
// device's own account, and gives no advice about ferrowick.conf, which
// holds neither that account's name nor its password.
TEST_F(EndToEnd, UpdateOfADeviceWithoutFirmwareAccountSaysNoFirmwareWasInstalled) {
  StartServer({{"fw1.bin", FramedFirmware(3006, 1)}});
  nlohmann::json config = DeviceConfig(262);
  config["identity"]["device_number"] = "0A 1B 02 C3 FF";
  const std::string sentence =
      "Auf dem Server gibt es für das Gerät 0A1B02C3FF kein Firmware-Konto (oder es lehnt die Anmeldung ab): "
      "keine Firmware installiert.";
  struct Case {
    const char* label;
    std::vector<std::string> command;
  };
  for (const Case& c : {Case{"summary", {"update"}}, Case{"--json", {"update", "--json"}}}) {
    SCOPED_TRACE(c.label);
    SimProcess sim(config);
    const ProgramRun run = Ferrowick(sim, c.command);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_TRUE(sim.WaitForCommand("end-0xB0"));
    sim.Stop();
    EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "log-stored-0x71", "end-0xB0"}));
    EXPECT_EQ((run.out + run.err).find("ferrowick.conf"), std::string::npos) << run.out << run.err;
    if (c.command.size() == 1) {
      const std::size_t summary = run.out.find("Zusammenfassung:");
      ASSERT_NE(summary, std::string::npos) << run.out;
      EXPECT_NE(run.out.find(sentence, summary), std::string::npos) << run.out;
    } else {
      const nlohmann::json result = nlohmann::json::parse(run.out.substr(run.out.rfind("{\"")));
      EXPECT_EQ(JsonEventSchemaProblems(m_work, run.out), "");
      EXPECT_EQ(result["firmware"], "no-account") << result;
      EXPECT_EQ(result["images"], nlohmann::json::array());
      EXPECT_NE(run.out.find(sentence), std::string::npos) << "the note names the device";
    }
  }
}

TEST_F(EndToEnd, UpdateFromVersion262InstallsEveryImageInListingOrder) {
  const std::string first = FramedFirmware(3508, 7);
  const std::string second = FramedFirmware(500, 9);
  StartServer({{"a_boot.bin", first}, {"b_main.bin", second}}, {"archiv"});
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim.WaitForCommand("end-0xB0"));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "log-stored-0x71", "write-image", "write-image", "end-0xB0"}));
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(std::string(images[0].framed.begin(), images[0].framed.end()), first);
  EXPECT_EQ(images[0].sidecar["name"], "a_boot.bin");
  EXPECT_EQ(std::string(images[1].framed.begin(), images[1].framed.end()), second);
}

TEST_F(EndToEnd, UpdateWithTheServerUnreachableEndsTheSession) {
  UseUnreachableServer();
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("keine Internetverbindung!\n   - UPDATE abgebrochen"), std::string::npos) << run.err;
  ASSERT_TRUE(sim.WaitForCommand("end-0xA0"));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "end-0xA0"}));
}

TEST_F(EndToEnd, UpdateWithTheLogRefusedGoesOnWithoutConfirmingIt) {
  StartServer({{"fw.bin", FramedFirmware(1200, 3)}}, {}, {kDeviceFolder});
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 1) << "the log was not stored";
  EXPECT_NE(run.err.find("Error "), std::string::npos) << run.err;
  ASSERT_TRUE(sim.WaitForCommand("end-0xB0"));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "write-image", "end-0xB0"}));
  EXPECT_TRUE(StoredLogs(Uploads() / "logit").empty());
}

TEST_F(EndToEnd, UpdateGivesUpAfterThreeRefusalsOfOneImage) {
  StartServer({{"fw.bin", FramedFirmware(2500, 5)}, {"later.bin", FramedFirmware(800, 6)}});
  nlohmann::json config = DeviceConfig(262);
  config["faults"] = {{{"command", "write-image"}, {"action", "block_answer"}, {"block", 1}, {"byte", "0x00"},
                       {"times", "always"}}};
  SimProcess sim(config);
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Übertragungsfehler - bitte erneut versuchen"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("ERROR_02"), std::string::npos);
  sim.Stop();
  const Commands commands = sim.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "write-image"), 3) << "three attempts, later.bin not tried";
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "end-0xB0"), 0);
  EXPECT_TRUE(sim.StoredImages().empty());
}

TEST_F(EndToEnd, UpdateStopsBeforeTheDeviceWhenThePortDoesNotOpen) {
  StartServer();
  SimProcess sim(DeviceConfig(262));
  std::vector<std::string> argv = {FW_FERROWICK, "--port", (m_work / "no-such-port").string(), "--server-config",
                                   m_config.string(), "update"};
  const ProgramRun run = RunProgram(argv, {.workingDirectory = m_work});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Unable to open the port"), std::string::npos) << run.err;
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(EndToEnd, UpdateStopsWhenTheDeviceDoesNotIdentify) {
  StartServer();
  nlohmann::json config = DeviceConfig(262);
  config["faults"] = {{{"command", "identify"}, {"action", "reply"}, {"byte", "0x00"}}};
  SimProcess sim(config);
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("FK-Communication Error"), std::string::npos) << run.err;
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify"}));
  EXPECT_FALSE(std::filesystem::exists(Uploads()));
}

TEST_F(EndToEnd, LogThatStopsHalfwayIsNeverUploaded) {
  StartServer();
  nlohmann::json config = DeviceConfig(261);
  config["log"] = {{"size", 5000}};
  config["faults"] = {{{"command", "log"}, {"action", "silent_from_byte"}, {"at", 1200}}};
  SimProcess sim(config);
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Gerätelog konnte nicht gelesen werden"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Byte 1201 von 5000"), std::string::npos) << "names the byte that did not come: " << run.err;
  sim.Stop();
  // As after a log the server did not take: no 0x71, and below version 262
  // the port is closed without an end code.
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log"}));
  EXPECT_FALSE(std::filesystem::exists(Uploads() / "logit"));
}

TEST_F(EndToEnd, UpdateWithAFileThatCanNeverBeAnImageSendsNoImageAtAll) {
  // The empty file sorts between two good ones: without the check first,
  // a_boot.bin would be in the device before the Update failed.
  StartServer({{"a_boot.bin", FramedFirmware(3508, 7)}, {"b_leer.bin", ""}, {"c_main.bin", FramedFirmware(500, 9)}});
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Firmware nicht installiert, das FK hat kein Image erhalten:\n"
                         "b_leer.bin: 0 Bytes, ein Image hat mindestens 2 Bytes\n"
                         "Bitte die Datei auf dem Server ersetzen oder entfernen."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Übertragungsfehler"), std::string::npos) << "trying again cannot help: " << run.err;
  sim.Stop();
  // The log is stored and confirmed; no image, and no 0xB0 after a failed
  // firmware step.
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "log-stored-0x71"}));
  EXPECT_TRUE(sim.StoredImages().empty());
  const auto logs = StoredLogs(Uploads() / "logit");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(ReadWholeFile(logs[0]), DeviceLog());
}

}  // namespace
}  // namespace fw::test
