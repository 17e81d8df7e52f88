#include "operations/install_firmware.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/serial_port_posix.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/sim_process.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::FtpServerOptions;
using test::FtpTestFile;
using test::SimProcess;

constexpr const char* kDeviceFolder = "123456789A";
constexpr const char* kDevicePassword = "A1A2A3A4A5A6";

std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

nlohmann::json Device(nlohmann::json faults = nlohmann::json::array()) {
  return {{"identity", {{"device_number", "12 34 56 78 9A"}, {"password", "A1 A2 A3 A4 A5 A6"}}},
          {"faults", std::move(faults)}};
}

class InstallFirmwareTest : public ::testing::Test {
 protected:
  void StartServer(std::vector<FtpTestFile> files, std::vector<std::string> folders = {}, test::FtpFault fault = {}) {
    FtpServerOptions options;
    options.accounts = {{kDeviceFolder, kDevicePassword, false, std::move(files), std::move(folders), {}}};
    options.fault = std::move(fault);
    m_server = FtpServer::Start(options);
    m_settings = m_server->Settings(kDeviceFolder);
  }

  void StartDevice(nlohmann::json config = Device()) {
    m_sim = std::make_unique<SimProcess>(config);
    m_link = std::make_unique<SerialLink>(m_port, m_feedback, m_clock);
    ASSERT_EQ(m_link->OpenPort(m_sim->PortPath()), 1);
  }

  int Install(const std::string& devicePassword = kDevicePassword) {
    m_state.deviceFolder = kDeviceFolder;
    m_state.devicePassword = devicePassword;
    FtpTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(5);
    timeouts.stall = std::chrono::seconds(10);
    const int result = InstallFirmware(*m_link, m_state, m_settings, nullptr, timeouts);
    m_link->ClosePort();
    m_sim->Stop();
    return result;
  }

  // RETR commands the server saw for `name`.
  int RetrCount(const std::string& name) const {
    const std::string log = m_server->LogText();
    const std::string command = "<- RETR " + name;
    int count = 0;
    for (std::size_t at = log.find(command); at != std::string::npos; at = log.find(command, at + 1)) ++count;
    return count;
  }

  int ImageWrites() const {
    int count = 0;
    for (const auto& command : m_sim->Commands()) count += command == "write-image" ? 1 : 0;
    return count;
  }

  std::unique_ptr<FtpServer> m_server;
  ServerSettings m_settings;
  ProgramState m_state;
  testing::RecordingFeedback m_feedback;
  testing::FakeClock m_clock;
  PosixSerialPort m_port;
  std::unique_ptr<SimProcess> m_sim;
  std::unique_ptr<SerialLink> m_link;
};

TEST_F(InstallFirmwareTest, WritesEveryFileInListingOrderAndPassesFoldersOver) {
  const std::string first = RandomBytes(2505, 1);
  const std::string second = RandomBytes(1002 * 3, 2);
  StartServer({{"zz_main.bin", first}, {"aa_boot.bin", second}}, {"archive"});
  // Noon UTC is the same calendar day in every time zone the header could use.
  const fs::path home = m_server->Home(kDeviceFolder);
  timespec times[2] = {{1709812800, 0}, {1709812800, 0}};  // 2024-03-07 12:00:00 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "zz_main.bin").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "aa_boot.bin").c_str(), times, 0), 0);
  StartDevice();

  EXPECT_EQ(Install(), kInstallCompleted);
  const auto images = m_sim->StoredImages();
  // LIST's order (pyftpdlib sorts it by name), not the order the files were
  // made in, which its MLSD would give.
  const std::vector<std::string> order = {"aa_boot.bin", "zz_main.bin"};
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(order.size(), 2u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(images[i].sidecar["name"], order[i]);
    const std::string& expected = order[i] == "zz_main.bin" ? first : second;
    EXPECT_EQ(std::string(images[i].framed.begin(), images[i].framed.end()), expected);
    EXPECT_EQ(images[i].sidecar["day"], 7);
    EXPECT_EQ(images[i].sidecar["month"], 3);
    EXPECT_EQ(images[i].sidecar["year_since_1980"], 44);
  }
  EXPECT_EQ(ImageWrites(), 2) << "the folder entry reached the device";
  EXPECT_TRUE(m_feedback.Messages().empty());
  EXPECT_EQ(m_state.transferLength, images.back().framed.size());
}

TEST_F(InstallFirmwareTest, ImageRefusedThreeTimesGivesUpBeforeTheNextFile) {
  StartServer({{"one.bin", RandomBytes(3000, 3)}, {"two.bin", RandomBytes(3000, 4)}});
  StartDevice(Device({{{"command", "write-image"}, {"action", "header_answer"}, {"byte", "0x00"}}}));
  EXPECT_EQ(Install(), kInstallGaveUp);
  EXPECT_EQ(ImageWrites(), 3);
  EXPECT_TRUE(m_sim->StoredImages().empty());
  // Three attempts on the same download: one RETR, and none for the file after it.
  const std::string log = m_server->LogText();
  int downloads = 0;
  for (std::size_t at = log.find("<- RETR"); at != std::string::npos; at = log.find("<- RETR", at + 1)) ++downloads;
  EXPECT_EQ(downloads, 1);
}

TEST_F(InstallFirmwareTest, ImageTakenAtTheThirdAttemptLetsTheInstallGoOn) {
  StartServer({{"one.bin", RandomBytes(3000, 3)}, {"two.bin", RandomBytes(3000, 4)}});
  StartDevice(Device({{{"command", "write-image"}, {"action", "header_answer"}, {"byte", "0x00"}, {"occurrence", 1}},
                      {{"command", "write-image"}, {"action", "header_answer"}, {"byte", "0x00"}, {"occurrence", 2}}}));
  EXPECT_EQ(Install(), kInstallCompleted);
  EXPECT_EQ(ImageWrites(), 4);
  EXPECT_EQ(m_sim->StoredImages().size(), 2u);
}

TEST_F(InstallFirmwareTest, DownloadCutShortIsNeverSentToTheDevice) {
  test::FtpFault fault;
  fault.mode = test::FtpFaultMode::kTruncate;
  fault.afterBytes = 1500;
  StartServer({{"main.bin", RandomBytes(5000, 5)}}, {}, fault);
  StartDevice();
  EXPECT_EQ(Install(), kInstallGaveUp);
  EXPECT_EQ(ImageWrites(), 0);
  EXPECT_EQ(m_sim->Commands(), std::vector<std::string>{});
  EXPECT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Firmware-Download unvollständig: main.bin"}));
  EXPECT_EQ(m_state.transferLength, 0u);
}

TEST_F(InstallFirmwareTest, FileLargerThanTheTransferBufferIsNeverSent) {
  StartServer({{"huge.bin", std::string(kTransferBufferSize + 1, '\x5A')}, {"later.bin", RandomBytes(3000, 8)}});
  StartDevice();
  EXPECT_EQ(Install(), kInstallGaveUp);
  EXPECT_EQ(ImageWrites(), 0);
  EXPECT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Firmware-Datei zu groß: huge.bin"}));
  // It fails at its first attempt: downloading it again cannot make it fit.
  EXPECT_LE(RetrCount("huge.bin"), 1);
  EXPECT_EQ(RetrCount("later.bin"), 0);
}

TEST_F(InstallFirmwareTest, BlockRefusedToTheLimitEndsTheInstallAtOnce) {
  StartServer({{"one.bin", RandomBytes(3000, 3)}, {"two.bin", RandomBytes(3000, 4)}});
  StartDevice(Device({{{"command", "write-image"}, {"action", "block_answer"}, {"block", 1}, {"byte", "0x3F"},
                       {"times", "always"}}}));
  EXPECT_EQ(Install(), kInstallDeviceAwaitsBlock);
  // The device still waits for block 1: neither a second attempt nor the
  // next file may send it another 0x55.
  EXPECT_EQ(ImageWrites(), 1);
  EXPECT_EQ(m_sim->CommandByteCount(0x55), 5);
  EXPECT_EQ(RetrCount("one.bin"), 1);
  EXPECT_EQ(RetrCount("two.bin"), 0);
  EXPECT_TRUE(m_sim->StoredImages().empty());
}

TEST_F(InstallFirmwareTest, NoAccountOrNoServerMeansNothingToInstallAndNoDeviceContact) {
  struct Case {
    const char* label;
    bool stopServer;
    const char* password;
  };
  for (const Case& c : {Case{"no account for this device", false, "B1B2B3B4B5B6"},
                        Case{"server not listening", true, kDevicePassword}}) {
    SCOPED_TRACE(c.label);
    StartServer({{"main.bin", RandomBytes(3000, 6)}});
    StartDevice();
    if (c.stopServer) m_server->Stop();
    EXPECT_EQ(Install(c.password), kInstallCompleted);
    EXPECT_EQ(m_sim->Commands(), std::vector<std::string>{});
    EXPECT_TRUE(m_feedback.Messages().empty());
    ASSERT_FALSE(m_feedback.Notes().empty()) << "the command line says why nothing was installed";
    EXPECT_EQ(m_feedback.NoteText().find(c.password), std::string::npos);
  }
}

TEST_F(InstallFirmwareTest, EmptyStartFolderInstallsNothing) {
  StartServer({});
  StartDevice();
  EXPECT_EQ(Install(), kInstallCompleted);
  EXPECT_EQ(m_sim->Commands(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fw
