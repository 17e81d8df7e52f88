#pragma once

// End-to-end runs of the real `ferrowick` against fk-sim on a pseudo-terminal
// and a real FTP server on loopback, with the server and device accounts a
// live installation has.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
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

// The device of these tests (tests/support/test_site.h), with firmware
// version and module list set per test.
inline nlohmann::json DeviceConfig(int firmwareVersion, nlohmann::json modules = nlohmann::json::array()) {
  return {{"identity",
           {{"device_number", "12 34 56 78 9A"},
            {"firmware_version", firmwareVersion},
            {"password", "A1 A2 A3 A4 A5 A6"}}},
          {"log", {{"lines", {"2026-12-14 06:00:01 Start", "2026-12-14 06:00:02 Pumpe an", "Z\xC3\xA4hler 17"}}}},
          {"modules", std::move(modules)}};
}

// One test's world: a working folder for fk.ini and the backups, the FTP
// server with its three kinds of account, and the ferrowick.conf pointing there.
class EndToEnd : public ::testing::Test {
 protected:
  // Starts the server; `firmware` are the files of the device's firmware account.
  void StartServer(std::vector<FtpTestFile> firmware = {}, std::vector<std::string> firmwareFolders = {},
                   std::vector<std::string> uploadReadOnly = {},
                   FtpServerProgram program = FtpServerProgram::kPyftpdlib, FtpFault fault = {}) {
    FtpServerOptions options;
    options.program = program;
    options.fault = std::move(fault);
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, std::move(uploadReadOnly)});
    options.accounts.push_back({kDeviceFolder, kDevicePassword, false, std::move(firmware), std::move(firmwareFolders), {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
    m_server = FtpServer::Start(std::move(options));
    WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()));
  }

  // A config pointing at a port where nothing listens.
  void UseUnreachableServer() { UseServerAt(1); }  // nothing listens on port 1 here

  // A ferrowick.conf naming a server on `port` of 127.0.0.1.
  void UseServerAt(int port, ServerTimeouts timeouts = {}) {
    ServerSettings settings;
    settings.timeouts = timeouts;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.uploadUser = kUploadUser;
    settings.uploadPassword = kUploadPassword;
    settings.updateUser = kUpdateUser;
    settings.updatePassword = kUpdatePassword;
    settings.updatePublicKey = PlaceholderKey();
    WriteConfig(FtpServer::ConfigText(settings));
  }

  void WriteConfig(const std::string& text) {
    m_config = m_work / "ferrowick.conf";
    std::ofstream(m_config) << text;
    ::chmod(m_config.c_str(), 0600);
  }

  static std::string PlaceholderKey() { return kPlaceholderKey; }

  ProgramRun Ferrowick(const SimProcess& sim, std::vector<std::string> command) {
    std::vector<std::string> argv = {FW_FERROWICK, "--port", sim.PortPath(), "--server-config", m_config.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    // Each test has an outbox of its own: a backup sends what waits there.
    options.environment = {{"FERROWICK_OUTBOX", (m_work / "outbox").string()}};
    return RunProgram(argv, options);
  }

  std::filesystem::path Uploads() const { return m_server->Home(kUploadUser) / kDeviceFolder; }

  ScratchFolder m_scratch{"fk-e2e", ScratchKept::kWhenTheTestFailed};
  const std::filesystem::path m_work = m_scratch.Path();
  std::filesystem::path m_config;
  std::unique_ptr<FtpServer> m_server;
};

}  // namespace fw::test
