// The Windows program under Wine, end to end: ferrowick.exe talks to fk-sim
// through a COM port that the Wine prefix maps to fk-sim's pseudo-terminal
// (a comN link in the prefix's dosdevices folder), and to the real test FTP
// server on loopback. What counts is what reached the device, the disk and
// the server, and what the program file is afterwards.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/settings_file.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_site.h"

namespace fw::test {
namespace {

const std::filesystem::path kProgram = FW_WINDOWS_EXE;
const std::string kWinePrefix = FW_WINEPREFIX;

nlohmann::json DeviceConfig(nlohmann::json modules = nlohmann::json::array()) {
  return {{"identity", {{"device_number", "12 34 56 78 9A"}, {"firmware_version", 262}, {"password", "A1 A2 A3 A4 A5 A6"}}},
          {"log", {{"lines", {"2026-12-14 06:00:01 Start", "2026-12-14 06:00:02 Pumpe an"}}}},
          {"modules", std::move(modules)}};
}

// The program's stdout as lines: a Windows console stream ends them with
// CR LF.
std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A Linux path as the Windows program names it: drive Z: is the root.
std::string WindowsPath(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// One test's world: a working folder, a COM number of its own (tests run in
// parallel and share the prefix), and ferrowick.exe run through wine.
class WindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two digits and more: the names from COM10 on need the device
    // namespace prefix, the case that breaks most often.
    m_comName = "COM" + std::to_string(100 + ::getpid() % 150);
    m_comLink = std::filesystem::path(kWinePrefix) / "dosdevices" / ("com" + m_comName.substr(3));
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(m_comLink, ignored);
  }

  void MapPortTo(const SimProcess& sim) {
    std::filesystem::remove(m_comLink);
    std::filesystem::create_symlink(sim.PortPath(), m_comLink);
  }

  void StartServer(std::vector<FtpTestFile> updateFiles = {}, const std::string& publicKey = kPlaceholderKey) {
    FtpServerOptions options;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kDeviceFolder, kDevicePassword, false, {}, {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, std::move(updateFiles), {}, {}});
    m_server = FtpServer::Start(std::move(options));
    m_config = m_work / "ferrowick.conf";
    std::ofstream(m_config) << m_server->ConfigText(kUploadUser, kUpdateUser, publicKey);
  }

  void WriteSettings(const std::string& port) {
    std::ofstream(m_work / "fk.ini", std::ios::binary) << "$Path\r\nbak\\\r\n$Port\r\n" << port << "\r\n$Name\r\nFK1\r\n";
  }

  ProgramRun Run(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/wine", program.string()};
    if (!m_config.empty()) argv.insert(argv.end(), {"--server-config", WindowsPath(m_config)});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    options.environment = {{"WINEPREFIX", kWinePrefix}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""},
                           // Nothing of the machine's own user configuration.
                           {"FERROWICK_CONFIG", WindowsPath(m_work / "none.conf")}};
    return RunProgram(argv, options);
  }

  ScratchFolder m_scratch{"fw-winport", ScratchKept::kWhenTheTestFailed};
  const std::filesystem::path m_work = m_scratch.Path();
  std::filesystem::path m_config;
  std::string m_comName;
  std::filesystem::path m_comLink;
  std::unique_ptr<FtpServer> m_server;
};

TEST_F(WindowsProgram, VersionNamesTheBuild) {
  const ProgramRun run = Run(kProgram, {"--version"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("(build " + std::to_string(FERROWICK_PROGRAM_BUILD) + ")"), std::string::npos) << run.out;
}

TEST_F(WindowsProgram, IdentifyThroughTheMappedComPort) {
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}})));
  MapPortTo(sim);
  const ProgramRun run = Run(kProgram, {"--port", m_comName, "identify", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The events of --json; the last line carries what identify found.
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_GE(lines.size(), 2U) << run.out;
  EXPECT_EQ(nlohmann::json::parse(lines.front()).at("event"), "start");
  const auto reply = nlohmann::json::parse(lines.back());
  EXPECT_EQ(reply.at("event"), "result");
  EXPECT_EQ(reply.at("folder"), kDeviceFolder);
  EXPECT_EQ(reply.at("firmware"), 262);
  EXPECT_EQ(reply.at("modules"), 1);
  EXPECT_EQ(run.out.find(kDevicePassword), std::string::npos);
  sim.Stop();
  ASSERT_FALSE(sim.Commands().empty());
  EXPECT_EQ(sim.Commands().front(), "identify");
  // Every command went out five times, as on a real line.
  EXPECT_EQ(sim.CommandByteCount(0x30), 5);
}

// The old program's message, and the reason in German from Windows' own error.
TEST_F(WindowsProgram, PortsThatDoNotOpenAreReportedWithTheReason) {
  struct Case {
    std::string port;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"COM254", "COM254 kann nicht geöffnet werden: keine solche Schnittstelle"},
      {"COM7X", "COM7X kann nicht geöffnet werden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const ProgramRun run = Run(kProgram, {"--port", c.port, "identify"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("Unable to open the port"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST_F(WindowsProgram, PortsListsTheMappedPort) {
  SimProcess sim(DeviceConfig());
  MapPortTo(sim);
  const ProgramRun run = Run(kProgram, {"ports"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> listed;
  for (const std::string& line : OutputLines(run.out)) listed.insert(line.substr(0, line.find(' ')));
  EXPECT_TRUE(listed.contains(m_comName)) << run.out;
  // Listing opens nothing for long: the port is free again at once.
  const ProgramRun identify = Run(kProgram, {"--port", m_comName, "identify"});
  EXPECT_EQ(identify.exitCode, 0) << identify.err;
}

TEST_F(WindowsProgram, FirstStartWritesTheWindowsDefaults) {
  // A port that is not there: the settings are read (and made) before the
  // open fails, and nothing waits on a line.
  const ProgramRun run = Run(kProgram, {"--port", "COM254", "identify"});
  EXPECT_NE(run.exitCode, 0);
  ASSERT_TRUE(std::filesystem::exists(m_work / "fk.ini")) << run.err;
  EXPECT_EQ(ReadWholeFile(m_work / "fk.ini"), std::string("$Path\r\nC:\\bak\\\r\n$Port\r\nCOM1\r\n$Name\r\nFK1\r\n"));
  EXPECT_EQ(ReadWholeFile(m_work / "fk.ini").size(), 41u);
}

TEST_F(WindowsProgram, BackupStoresEveryModuleOnDiskAndOnTheServer) {
  StartServer();
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                                     {{"name", "Zaehler"}, {"data", {{"size", 5000}}}}})));
  MapPortTo(sim);
  // The port comes from fk.ini here, as a technician's machine has it.
  WriteSettings(m_comName);
  const ProgramRun run = Run(kProgram, {"backup"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("FERTIG !"), std::string::npos) << run.out;
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "log", "identify", "module", "module", "end-0xA0"}));

  const auto stamps = SubFolders(m_work / "bak" / "FK1");
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(FileNames(stamps[0]), (std::set<std::string>{"1_Config.bin", "2_Zaehler.bin"}));
  EXPECT_EQ(ReadWholeFile(stamps[0] / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_EQ(ReadWholeFile(stamps[0] / "2_Zaehler.bin"), SimGeneratedString(5000));
  const std::filesystem::path remote = m_server->Home(kUploadUser) / kDeviceFolder / stamps[0].filename();
  ASSERT_TRUE(std::filesystem::is_directory(remote));
  EXPECT_EQ(ReadWholeFile(remote / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_EQ(ReadWholeFile(remote / "2_Zaehler.bin"), SimGeneratedString(5000));
}

// A copy of the program replaces itself with a signed newer build from the
// update account, starts it, and the next start removes the old file.
TEST_F(WindowsProgram, SelfUpdateReplacesTheRunningProgram) {
  const std::filesystem::path programFolder = m_work / "program";
  std::filesystem::create_directories(programFolder);
  const std::filesystem::path program = programFolder / "ferrowick.exe";
  std::filesystem::copy_file(kProgram, program);
  const std::string original = ReadWholeFile(program);

  // The "new build": the same program with bytes appended, which a PE file
  // carries along unharmed, so the replacement can be told apart.
  const std::filesystem::path publisher = m_work / "publisher";
  std::filesystem::create_directories(publisher);
  const std::string releaseName = std::to_string(FERROWICK_PROGRAM_BUILD + 1) + ".exe";
  const std::filesystem::path release = publisher / releaseName;
  std::ofstream(release, std::ios::binary) << original << "\nrelease " << FERROWICK_PROGRAM_BUILD + 1 << "\n";
  const MinisignKeyPair keys = MakeMinisignKeyPair(publisher);
  const std::filesystem::path signature = SignWithMinisign(keys, release);
  StartServer({{releaseName, ReadWholeFile(release)}, {releaseName + ".minisig", ReadWholeFile(signature)}}, keys.publicKeyLine);

  const ProgramRun run = Run(program, {"self-update"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Programm upgedatet !!!"), std::string::npos) << run.out << run.err;
  // The new program took over and printed its version last.
  EXPECT_NE(run.out.find("(build " + std::to_string(FERROWICK_PROGRAM_BUILD) + ")"), std::string::npos) << run.out;
  EXPECT_TRUE(ReadWholeFile(program) == ReadWholeFile(release)) << "the program file is not the new build";
  EXPECT_FALSE(std::filesystem::exists(programFolder / "ferrowick.exe.xxx.tmp"));

  // The next start clears the old program away.
  const ProgramRun next = Run(program, {"--version"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_FALSE(std::filesystem::exists(programFolder / "ferrowick.exe.x.tmp"));
  EXPECT_EQ(FileNames(programFolder), (std::set<std::string>{"ferrowick.exe"}));
}

// A download whose signature does not hold leaves the program as it was.
TEST_F(WindowsProgram, SelfUpdateWithABadSignatureKeepsTheProgram) {
  const std::filesystem::path programFolder = m_work / "program";
  std::filesystem::create_directories(programFolder);
  const std::filesystem::path program = programFolder / "ferrowick.exe";
  std::filesystem::copy_file(kProgram, program);
  const std::string original = ReadWholeFile(program);

  const std::filesystem::path publisher = m_work / "publisher";
  std::filesystem::create_directories(publisher);
  const std::string releaseName = std::to_string(FERROWICK_PROGRAM_BUILD + 1) + ".exe";
  const std::filesystem::path release = publisher / releaseName;
  std::ofstream(release, std::ios::binary) << original << "\nrelease\n";
  const MinisignKeyPair keys = MakeMinisignKeyPair(publisher);
  const std::filesystem::path signature = SignWithMinisign(keys, release);
  // The server's file differs from the signed one by its last byte.
  std::string tampered = ReadWholeFile(release);
  tampered.back() = 'X';
  StartServer({{releaseName, tampered}, {releaseName + ".minisig", ReadWholeFile(signature)}}, keys.publicKeyLine);

  const ProgramRun run = Run(program, {"self-update"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.out.find("Programm upgedatet !!!"), std::string::npos) << run.out;
  EXPECT_TRUE(ReadWholeFile(program) == original);
  EXPECT_EQ(FileNames(programFolder), (std::set<std::string>{"ferrowick.exe"}));
}

}  // namespace
}  // namespace fw::test
