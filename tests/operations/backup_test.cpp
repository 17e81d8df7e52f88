/*
 * Runs the real program's backup command against a simulated device and, where a test starts one,
 * a real FTP server, then checks what both sides hold. A test builds a device config, starts the
 * server before the program, runs it through Ferrowick and compares exit code and output. After
 * that it looks at the simulator's command log, the local stamp folder and the upload folder,
 * whose names must match. Tests that read the command log stop the simulator first, so that the
 * log is finished. Faults are injected through the device config or the FTP server, not by mocking
 * program code.
 */
#include <algorithm>
#include <set>

#include "tests/operations/e2e_fixture.h"

namespace fw::test {
namespace {

using Commands = std::vector<std::string>;

// The three sizes differ so that a mixed-up file shows in its content. The module that the fault
// tests break is the second, with 256 bytes of data, which leaves room to stop in its middle with
// a neighbour on either side.
nlohmann::json ThreeModules() {
  return nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                {{"name", "Kalibrierung"}, {"data", {{"size", 256}}}},
                                {{"name", "Zaehler"}, {"data", {{"size", 1000}}}}});
}

class Backup : public EndToEnd {
 protected:
  // The program creates this folder itself. A test can therefore take its absence as proof that no
  // local backup was begun.
  std::filesystem::path LocalDevice() const { return m_work / "bak" / "FK1"; }
};

TEST_F(Backup, StoresEveryModuleLocallyAndOnTheServer) {
  StartServer();
  SimProcess sim(DeviceConfig(262, ThreeModules()));
  const ProgramRun run = Ferrowick(sim, {"backup"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // rfind with start position 0 can match at the beginning only, so this asks whether the output
  // starts with the text.
  EXPECT_EQ(run.out.rfind("FERTIG !\nZusammenfassung:\n", 0), 0u) << run.out;
  sim.Stop();
  // The exact sequence matters: the device is identified a second time after the log and before
  // the first module, and the end code comes last.
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "identify", "module", "module", "module", "end-0xA0"}));

  const auto stamps = SubFolders(LocalDevice());
  ASSERT_EQ(stamps.size(), 1u);
  const std::filesystem::path local = stamps[0];
  EXPECT_EQ(local.filename().string().size(), 16u);  // YYYY.MM.DD_hh.mm
  EXPECT_EQ(FileNames(local), (std::set<std::string>{"1_Config.bin", "2_Kalibrierung.bin", "3_Zaehler.bin"}));
  EXPECT_EQ(ReadWholeFile(local / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_EQ(ReadWholeFile(local / "3_Zaehler.bin"), SimGeneratedString(1000));

  // The server folder carries the same stamp as the local one, so the local name is enough to find
  // it.
  const std::filesystem::path remote = Uploads() / local.filename();
  ASSERT_TRUE(std::filesystem::is_directory(remote));
  EXPECT_EQ(FileNames(remote), FileNames(local));
  EXPECT_EQ(ReadWholeFile(remote / "2_Kalibrierung.bin"), SimGeneratedString(256));
  // A default-constructed directory_iterator is the end marker, so the distance is the number of
  // entries: the run left exactly one in the log folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Uploads() / "logit"), {}), 1);
}

TEST_F(Backup, DeviceWithoutModulesStillMakesAndUploadsItsFolder) {
  StartServer();
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"backup"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("FERTIG !\nZusammenfassung:\n", 0), 0u) << run.out;
  sim.Stop();
  // With no modules the sequence is the usual one without its module reads; the second
  // identification and the end code still happen.
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "identify", "end-0xA0"}));
  const auto stamps = SubFolders(LocalDevice());
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(Uploads() / stamps[0].filename()));
}

TEST_F(Backup, UploadOffKeepsTheBackupLocal) {
  // The server runs although nothing should reach it. Otherwise the missing remote folder could
  // come from a dead server instead of from --no-upload.
  StartServer();
  SimProcess sim(DeviceConfig(262, ThreeModules()));
  const ProgramRun run = Ferrowick(sim, {"backup", "--no-upload", "--delete-in-device"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("FERTIG !\nZusammenfassung:\n", 0), 0u) << run.out;
  const auto stamps = SubFolders(LocalDevice());
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(FileNames(stamps[0]).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(Uploads() / stamps[0].filename()));
}

TEST_F(Backup, ServerUnreachableMakesNoBackup) {
  UseUnreachableServer();
  SimProcess sim(DeviceConfig(262, ThreeModules()));
  const ProgramRun run = Ferrowick(sim, {"backup"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("keine Internetverbindung!\n   - UPDATE1 abgebrochen"), std::string::npos) << run.err;
  // The program may exit before the simulator has logged the last command, so the test waits for
  // the end code before stopping it.
  ASSERT_TRUE(sim.WaitForCommand("end-0xA0"));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "end-0xA0"}));
  // Even the device folder is missing, not just the stamp folder: the run gives up before it
  // prepares any local storage.
  EXPECT_FALSE(std::filesystem::exists(LocalDevice()));
}

TEST_F(Backup, SecondIdentificationFailingIsNamedInsteadOfDone) {
  StartServer();
  nlohmann::json config = DeviceConfig(262, ThreeModules());
  // Occurrence 2 lets the first identification succeed and spoils the one after the log, so the
  // run fails at a point where it has already talked to the device.
  config["faults"] = {{{"command", "identify"}, {"occurrence", 2}, {"action", "reply"}, {"byte", "0x00"}}};
  SimProcess sim(config);
  const ProgramRun run = Ferrowick(sim, {"backup"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.find("FERTIG !"), std::string::npos);
  EXPECT_NE(run.err.find("Datensicherung unvollständig"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("zweite Identifizierung"), std::string::npos) << run.err;
  sim.Stop();
  // After the bad answer no module is read and no end code follows.
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "identify"}));
}

TEST_F(Backup, ModuleThatStopsHalfwayLeavesNoFileAndIsNamed) {
  StartServer();
  nlohmann::json config = DeviceConfig(262, ThreeModules());
  // Byte 100 lies inside module 2, so the transfer breaks after it has begun.
  config["faults"] = {{{"command", "module"}, {"index", 2}, {"action", "silent_from_byte"}, {"at", 100}}};
  SimProcess sim(config);
  const ProgramRun run = Ferrowick(sim, {"backup", "--no-upload"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Modul 2"), std::string::npos) << run.err;
  const auto stamps = SubFolders(LocalDevice());
  ASSERT_EQ(stamps.size(), 1u);
  // Module 3 is still read after the failure, and no partial file of module 2 stays behind.
  EXPECT_EQ(FileNames(stamps[0]), (std::set<std::string>{"1_Config.bin", "3_Zaehler.bin"}));
}

TEST_F(Backup, TwoBackupsInOneMinuteKeepBothSetsOfModules) {
  StartServer();
  SimProcess sim(DeviceConfig(262, ThreeModules()));
  const ProgramRun first = Ferrowick(sim, {"backup"});
  // Stamps are only as fine as a minute, so the second run usually finds its folder name taken and
  // must pick another.
  const ProgramRun second = Ferrowick(sim, {"backup"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const auto stamps = SubFolders(LocalDevice());
  // Two runs a few seconds apart may straddle a minute; either way each
  // backup has a folder of its own with all three modules.
  ASSERT_EQ(stamps.size(), 2u);
  for (const auto& stamp : stamps) {
    SCOPED_TRACE(stamp.string());
    EXPECT_EQ(FileNames(stamp).size(), 3u);
    EXPECT_EQ(FileNames(Uploads() / stamp.filename()).size(), 3u);
  }
}

TEST_F(Backup, ModuleNameWithControlBytesKeepsItsModuleUnderANameWithUnderscores) {
  StartServer();
  // Module 1 is named "A", BEL, "B", CR, LF, "C", DEL, "D", ESC, "E"; a line
  // end in the name would end the FTP command that uploads it.
  nlohmann::json modules = ThreeModules();
  // The hex text is a whole module: one size code byte, 15 name bytes padded with zeros, then
  // three data bytes. CR and LF become one underscore apiece, hence the double one in A_B__C_D_E.
  modules[0] = {{"image", {{"hex", "04 41 07 42 0D 0A 43 7F 44 1B 45 00 00 00 00 00 AA BB CC"}}}};
  SimProcess sim(DeviceConfig(262, modules));
  const ProgramRun run = Ferrowick(sim, {"backup"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("FERTIG !\nZusammenfassung:\n", 0), 0u) << run.out;
  const auto stamps = SubFolders(LocalDevice());
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(FileNames(stamps[0]),
            (std::set<std::string>{"1_A_B__C_D_E.bin", "2_Kalibrierung.bin", "3_Zaehler.bin"}));
  // The stored file holds the data alone, without the 16 header bytes.
  EXPECT_EQ(ReadWholeFile(stamps[0] / "1_A_B__C_D_E.bin"), "\xAA\xBB\xCC");
  const std::filesystem::path remote = Uploads() / stamps[0].filename();
  EXPECT_EQ(FileNames(remote), FileNames(stamps[0]));
  EXPECT_EQ(ReadWholeFile(remote / "1_A_B__C_D_E.bin"), "\xAA\xBB\xCC");
}

TEST_F(Backup, UploadThatStopsNamesEveryFileLeftBehind) {
  FtpFault fault;
  fault.mode = FtpFaultMode::kAbort;
  fault.direction = FtpFaultDirection::kUpload;
  // Ten bytes of a 256-byte file means the upload breaks midway, and the pattern 2_* spares module
  // 1.
  fault.afterBytes = 10;
  fault.names = {"2_*"};
  StartServer({}, {}, {}, FtpServerProgram::kPyftpdlib, fault);
  SimProcess sim(DeviceConfig(262, ThreeModules()));
  const ProgramRun run = Ferrowick(sim, {"backup"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.find("FERTIG !"), std::string::npos);
  EXPECT_NE(run.err.find("Datensicherung unvollständig:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("- Upload: "), std::string::npos) << run.err;
  // Module 2 broke off and module 3 was never tried: both are named, the
  // module that arrived is not.
  EXPECT_NE(run.err.find("- nicht hochgeladen: 2_Kalibrierung.bin\n- nicht hochgeladen: 3_Zaehler.bin"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("nicht hochgeladen: 1_Config.bin"), std::string::npos) << run.err;
  const auto stamps = SubFolders(LocalDevice());
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(FileNames(stamps[0]).size(), 3u) << "the local backup stays whole";
  EXPECT_TRUE(std::filesystem::exists(Uploads() / stamps[0].filename() / "1_Config.bin"));
}

}  // namespace
}  // namespace fw::test
