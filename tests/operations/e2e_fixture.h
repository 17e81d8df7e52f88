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

#include "tests/support/ftp_server.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"

namespace fw::test {

// The device of these tests: folder 123456789A, firmware account password
// A1A2A3A4A5A6 (built from the identity record), firmware version and module
// list set per test.
inline constexpr const char* kDeviceFolder = "123456789A";
inline constexpr const char* kDevicePassword = "A1A2A3A4A5A6";
inline constexpr const char* kUploadUser = "fkupload";
inline constexpr const char* kUploadPassword = "up-secret-1";
inline constexpr const char* kUpdateUser = "fkupdate";
inline constexpr const char* kUpdatePassword = "upd-secret-2";

inline nlohmann::json DeviceConfig(int firmwareVersion, nlohmann::json modules = nlohmann::json::array()) {
  return {{"identity",
           {{"device_number", "12 34 56 78 9A"},
            {"firmware_version", firmwareVersion},
            {"password", "A1 A2 A3 A4 A5 A6"}}},
          {"log", {{"lines", {"2026-12-14 06:00:01 Start", "2026-12-14 06:00:02 Pumpe an", "Z\xC3\xA4hler 17"}}}},
          {"modules", std::move(modules)}};
}

inline std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One test's world: a working folder for fk.ini and the backups, the FTP
// server with its three kinds of account, and the ferrowick.conf pointing there.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test of a table over servers is named "Test/Server"; its folder
    // stays one level deep.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    m_work = std::filesystem::temp_directory_path() / ("fk-e2e-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(m_work);
    std::filesystem::create_directories(m_work);
  }

  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(m_work);
  }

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
  void UseUnreachableServer() {
    ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 1;  // nothing listens on port 1 here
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

  // A well-formed minisign public key that signs nothing the tests offer.
  static std::string PlaceholderKey() { return "RWRomS9eSEZ/p/+2VR6BLz4g9qkk2c/W8Le69HoD9LwrjhwlfyIKOC4s"; }

  ProgramRun Ferrowick(const SimProcess& sim, std::vector<std::string> command) {
    std::vector<std::string> argv = {FW_FERROWICK, "--port", sim.PortPath(), "--server-config", m_config.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    return RunProgram(argv, options);
  }

  std::filesystem::path Uploads() const { return m_server->Home(kUploadUser) / kDeviceFolder; }

  std::filesystem::path m_work;
  std::filesystem::path m_config;
  std::unique_ptr<FtpServer> m_server;
};

}  // namespace fw::test
