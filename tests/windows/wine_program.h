#pragma once

// What the Wine tests of ferrowick.exe share: the programs, the Wine prefix,
// and one test's world (a working folder, a COM port mapped to fk-sim, the
// test FTP server). program_wine_test.cpp tests the program and its console;
// paths_and_places_wine_test.cpp the paths, conf places and access lists a
// Windows user has.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_site.h"

namespace fw::test {


// The dialog program (a GUI program) and, beside it, the console program a
// technician's "ferrowick COMMAND" runs.
inline const std::filesystem::path kProgram = FW_WINDOWS_EXE;
inline const std::filesystem::path kConsoleProgram = std::filesystem::path(FW_WINDOWS_EXE).replace_extension(".com");
inline const std::string kWinePrefix = FW_WINEPREFIX;

inline nlohmann::json DeviceConfig(nlohmann::json modules = nlohmann::json::array()) {
  return {{"identity", {{"device_number", "12 34 56 78 9A"}, {"firmware_version", 262}, {"password", "A1 A2 A3 A4 A5 A6"}}},
          {"log", {{"lines", {"2026-12-14 06:00:01 Start", "2026-12-14 06:00:02 Pumpe an"}}}},
          {"modules", std::move(modules)}};
}

// The program's stdout as lines: a Windows console stream ends them with
// CR LF.
inline std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A Linux path as the Windows program names it: drive Z: is the root.
inline std::string WindowsPath(const std::filesystem::path& path) {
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
    // Every run records itself in the service history, and a backup sends
    // what waits in the outbox. The prefix's user folder is shared by the
    // tests running beside this one, so each test keeps both in its working
    // folder; the programs inherit them. Setting LOCALAPPDATA would not do:
    // Wine gives every program started from outside it the prefix's own
    // value, whatever the environment says.
    ::setenv("FERROWICK_HISTORY", WindowsPath(m_work / "history.jsonl").c_str(), 1);
    ::setenv("FERROWICK_OUTBOX", WindowsPath(m_work / "outbox").c_str(), 1);
    // The self-update's floor and key list, for the same reason: a floor
    // one test sets would refuse the next test's release.
    ::setenv("FERROWICK_UPDATE_TRUST", WindowsPath(m_work / "update-trust").c_str(), 1);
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

  // `program` is ferrowick.com, as "ferrowick COMMAND" runs it, unless a
  // test means the dialog program itself. `conf` empty: no ferrowick.conf
  // from outside the test (the usual search finds none).
  ProgramRun Run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::string& conf = "none.conf") {
    std::vector<std::string> argv = {"/usr/bin/wine", program.string()};
    if (!m_config.empty()) argv.insert(argv.end(), {"--server-config", WindowsPath(m_config)});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    options.environment = {{"WINEPREFIX", kWinePrefix}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""},
                           // Nothing of the machine's own user configuration.
                           {"FERROWICK_CONFIG", conf.empty() ? std::string() : WindowsPath(m_work / conf)}};
    options.environment.insert(m_environment.begin(), m_environment.end());
    return RunProgram(argv, options);
  }

  ScratchFolder m_scratch{"fw-winport", ScratchKept::kWhenTheTestFailed};
  const std::filesystem::path m_work = m_scratch.Path();
  std::filesystem::path m_config;
  // Further variables for the program's runs.
  std::map<std::string, std::string> m_environment;
  std::string m_comName;
  std::filesystem::path m_comLink;
  std::unique_ptr<FtpServer> m_server;
};

}  // namespace fw::test
