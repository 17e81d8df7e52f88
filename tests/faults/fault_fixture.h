#pragma once

// The world of the fault-injection tests: the real `ferrowick` run against
// fk-sim on a pseudo-terminal and a real FTP server on loopback, as in
// tests/operations/e2e_fixture.h, with the pieces every fault case checks
// afterwards: what reached the server, what stayed on the local disk, what
// the device stored, and whether the next run works.

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/operations/e2e_fixture.h"

namespace fw::test {

// The device of the fault tests: a log long enough to break in the middle,
// three modules, and a firmware image of four blocks on the server.
inline constexpr std::size_t kLogSize = 5000;
inline constexpr std::size_t kFirmwareSize = 3508;

inline nlohmann::json FaultModules() {
  return nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                {{"name", "Kalibrierung"}, {"size_code", 130}, {"data", {{"size", 5000}}}},
                                {{"name", "Zaehler"}, {"data", {{"size", 1000}}}}});
}

inline std::string ModuleData(std::size_t index) {
  static const std::size_t kSizes[] = {64, 5000, 1000};
  return SimGeneratedString(kSizes[index - 1]);
}

inline nlohmann::json FaultDevice(nlohmann::json faults = nlohmann::json::array()) {
  nlohmann::json config = DeviceConfig(262, FaultModules());
  config["log"] = {{"size", kLogSize}};
  config["faults"] = std::move(faults);
  return config;
}

inline std::string DeviceLogBytes() {
  return SimGeneratedString(kLogSize);
}

inline std::string Firmware() {
  std::string bytes(kFirmwareSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return bytes;
}

// Every regular file below `root`, as paths relative to it.
inline std::set<std::string> FilesBelow(const std::filesystem::path& root) {
  std::set<std::string> files;
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_directory()) files.insert(std::filesystem::relative(it->path(), root).string());
  }
  return files;
}

// A TCP port on 127.0.0.1 that completes connections and then says nothing:
// a server whose process hangs while its kernel still accepts. Nothing ever
// calls accept(), so no greeting comes.
class SilentListener {
 public:
  SilentListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(m_fd); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A tmpfs of `bytes` mounted on a fresh folder, for a full disk. Needs root
// and a kernel that lets the test mount; Mounted() tells.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes) : m_folder(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!m_mounted) m_error = std::strerror(errno);
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return m_mounted; }
  const std::string& Error() const { return m_error; }

  // Fills the disk up to `leave` free bytes with one file.
  void FillLeaving(std::size_t leave) {
    struct statvfs info {};
    ::statvfs(m_folder.c_str(), &info);
    const std::size_t free = info.f_bavail * info.f_frsize;
    if (free > leave) {
      std::ofstream(m_folder / "filler", std::ios::binary) << std::string(free - leave, 'f');
    }
  }

 private:
  std::filesystem::path m_folder;
  bool m_mounted = false;
  std::string m_error;
};

// The test server of one case: its fault, and what differs from a server
// that works.
struct ServerSetup {
  FtpFault fault;
  std::vector<std::string> uploadReadOnly;
  std::vector<FtpTestFile> updateFiles;  // the self-update account's start folder
  std::string uploadPassword = kUploadPassword;  // what ferrowick.conf says
  std::string updatePublicKey;                   // empty: a key that signs nothing here
  ServerTimeouts timeouts;                       // what ferrowick.conf says (shortened by tests that wait)
};

inline ServerSetup Faulty(FtpFaultMode mode, FtpFaultDirection direction, std::size_t afterBytes,
                          std::size_t bytesPerSecond, std::vector<std::string> names) {
  ServerSetup setup;
  setup.fault = {mode, direction, afterBytes, bytesPerSecond, std::move(names)};
  return setup;
}

inline ServerSetup WithUploadPassword(std::string password) {
  ServerSetup setup;
  setup.uploadPassword = std::move(password);
  return setup;
}

inline ServerSetup WithReadOnlyUploads(std::vector<std::string> folders) {
  ServerSetup setup;
  setup.uploadReadOnly = std::move(folders);
  return setup;
}

class FaultWorld : public EndToEnd {
 protected:

  void SetUp() override {
    EndToEnd::SetUp();
    // An fk.ini of our own, so that its bytes can be compared afterwards.
    m_settings = m_work / "fk.ini";
    std::ofstream(m_settings, std::ios::binary) << "$Path\r\nbak/\r\n$Port\r\n/dev/ttyUSB0\r\n$Name\r\nFK1\r\n";
    m_settingsBytes = ReadWholeFile(m_settings);
  }

  void StartFaultyServer(ServerSetup setup = {}) {
    FtpServerOptions options;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, setup.uploadReadOnly});
    options.accounts.push_back({kDeviceFolder, kDevicePassword, false, {{"fw.bin", Firmware()}}, {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, setup.updateFiles, {}, {}});
    options.fault = setup.fault;
    m_server = FtpServer::Start(std::move(options));
    ServerSettings settings = m_server->Settings(kUploadUser, kUpdateUser);
    settings.uploadPassword = setup.uploadPassword;
    settings.updatePassword = kUpdatePassword;
    settings.updatePublicKey = setup.updatePublicKey.empty() ? PlaceholderKey() : setup.updatePublicKey;
    settings.timeouts = setup.timeouts;
    WriteConfig(FtpServer::ConfigText(settings));
  }

  ProgramRun Run(const SimProcess& sim, std::vector<std::string> command, std::vector<std::string> global = {}) {
    global.insert(global.end(), {"--settings", m_settings.string()});
    global.insert(global.end(), command.begin(), command.end());
    return Ferrowick(sim, global);
  }

  // The device is ready for the next operation: the port was closed and a
  // new run on the same pseudo-terminal identifies the device.
  void ExpectNextRunWorks(const SimProcess& sim) {
    const ProgramRun next = Run(sim, {"identify"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find(kDeviceFolder), std::string::npos) << next.out;
  }

  // Nothing partial on the server: no upload left under its temporary name,
  // every stored log whole.
  void ExpectServerHoldsOnlyWholeFiles() {
    if (!m_server) return;
    for (const std::string& file : FilesBelow(m_server->root())) {
      SCOPED_TRACE(file);
      EXPECT_FALSE(file.ends_with(".part")) << "a partial upload was left on the server";
      if (file.find("/logit/") != std::string::npos) {
        EXPECT_EQ(ReadWholeFile(m_server->root() / file), DeviceLogBytes());
      }
    }
  }

  // Every local backup file holds its whole module.
  void ExpectLocalBackupFilesWhole() {
    for (const std::string& file : FilesBelow(m_work / "bak")) {
      SCOPED_TRACE(file);
      const std::string name = std::filesystem::path(file).filename().string();
      ASSERT_TRUE(name.size() > 2 && name[1] == '_') << "not a module file";
      EXPECT_EQ(ReadWholeFile(m_work / "bak" / file), ModuleData(static_cast<std::size_t>(name[0] - '0')));
    }
  }

  // fk.ini is never written, and nothing but fk.ini, ferrowick.conf, the
  // trace, the files a test put there and the backup files is left in the
  // working folder (no temporary file).
  void ExpectWorkingFolderClean(const std::set<std::string>& alsoThere = {}) {
    EXPECT_EQ(ReadWholeFile(m_settings), m_settingsBytes) << "fk.ini was changed";
    for (const std::string& file : FilesBelow(m_work)) {
      if (file == "fk.ini" || file == "ferrowick.conf" || alsoThere.count(file) != 0) continue;
      if (file.rfind("bak/FK1/", 0) == 0 && file.ends_with(".bin")) continue;
      ADD_FAILURE() << "stray file in the working folder: " << file;
    }
  }

  std::filesystem::path m_settings;
  std::string m_settingsBytes;
};

}  // namespace fw::test
