// Two device runs in one process at once, as a station runs them: an Update
// on one port and a memory backup on another, each on a thread of its own
// with its own context, link and buffers, against one real FTP server.
// Every byte each device gave and took must be its own: a buffer or a
// value the runs shared would put one device's log, module or firmware into
// the other's place.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/state.h"
#include "device/serial_port_posix.h"
#include "operations/operations.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_site.h"

namespace fw::test {
namespace {

using nlohmann::json;

// The second device: its own number, so its folder on the server is its own.
constexpr const char* kBackupDeviceNumber = "AB CD EF 01 23";
constexpr const char* kBackupDeviceFolder = "ABCDEF0123";

std::string FramedFirmware(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

// A folder with a name short enough for fk.ini's backup root.
struct ShortFolder {
  ShortFolder() {
    char name[] = "/tmp/fk-bak-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name;
  }
  ~ShortFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// One run's own parts: what a station gives each device.
struct DeviceRun {
  explicit DeviceRun(ProgramState& state, const ServerSettings& settings)
      : context{state, &settings, {}, port, feedback, clock} {}

  PosixSerialPort port;
  RecordingFeedback feedback;
  SystemClock clock;
  OperationContext context;
  OperationOutcome outcome = OperationOutcome::kFailed;
};

std::string OnlyFileIn(const std::filesystem::path& folder) {
  const std::set<std::string> names = FileNames(folder);
  return names.size() == 1 ? ReadWholeFile(folder / *names.begin()) : std::string();
}

TEST(SideBySide, AnUpdateAndABackupOnTwoPortsAtOnceEachKeepTheirOwnBytes) {
  ScratchFolder scratch("fk-side-by-side", ScratchKept::kWhenTheTestFailed);
  // Set before the threads start: each run's outbox check reads it.
  ::setenv("FERROWICK_OUTBOX", (scratch.Path() / "outbox").c_str(), 1);

  const std::string firstImage = FramedFirmware(20'006, 1);
  const std::string secondImage = FramedFirmware(9'004, 7);
  FtpServerOptions options;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  options.accounts.push_back(
      {kDeviceFolder, kDevicePassword, false, {{"1_main.bin", firstImage}, {"2_aux.bin", secondImage}}, {}, {}});
  const auto server = FtpServer::Start(std::move(options));
  const ServerSettings settings = server->Settings(kUploadUser);

  // The logs differ in length and in kind, the modules in length: whatever
  // landed in the other run's place would show.
  SimProcess updated(json{{"identity",
                           {{"device_number", "12 34 56 78 9A"},
                            {"firmware_version", 262},
                            {"password", "A1 A2 A3 A4 A5 A6"}}},
                          {"log", {{"size", 60'000}, {"pattern", "text"}}},
                          {"modules", json::array()}});
  SimProcess backedUp(json{{"identity",
                            {{"device_number", kBackupDeviceNumber},
                             {"firmware_version", 262},
                             {"password", "B1 B2 B3 B4 B5 B6"}}},
                           {"log", {{"size", 45'000}}},
                           {"modules", json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                                    {{"name", "Kalibrierung"}, {"data", {{"size", 7'000}}}},
                                                    {{"name", "Zaehler"}, {"data", {{"size", 5'000}}}}})}});

  // One program state for both, as one station process has; the self-update
  // is checked once before the runs begin.
  ProgramState state;
  state.selfUpdateChecked = true;
  // fk.ini allows 40 characters for the backup root.
  const ShortFolder backupRoot;
  state.backupRoot = backupRoot.path.string();
  state.deviceName = "FK2";

  DeviceRun update(state, settings);
  DeviceRun backup(state, settings);
  std::latch start(2);
  std::thread updateThread([&] {
    start.arrive_and_wait();
    update.outcome = OnUpdate(update.context, updated.PortPath());
  });
  std::thread backupThread([&] {
    start.arrive_and_wait();
    backup.outcome = OnEepBackup(backup.context, backedUp.PortPath());
  });
  updateThread.join();
  backupThread.join();

  EXPECT_EQ(update.outcome, OperationOutcome::kCompleted) << update.feedback.NoteText();
  EXPECT_EQ(backup.outcome, OperationOutcome::kCompleted) << backup.feedback.NoteText();
  EXPECT_TRUE(update.feedback.Messages().empty());
  ASSERT_EQ(backup.feedback.MessageTexts(), std::vector<std::string>{"FERTIG !"});

  // The Update: its own log on the server, both images in the device as
  // the server holds them, in the listing's order.
  const std::filesystem::path uploads = server->Home(kUploadUser);
  EXPECT_EQ(OnlyFileIn(uploads / kDeviceFolder / "logit"), SimGeneratedString(60'000, "text"));
  ASSERT_TRUE(updated.WaitForCommand("end-0xB0"));
  const auto images = updated.StoredImages();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(std::string(images[0].framed.begin(), images[0].framed.end()), firstImage);
  EXPECT_EQ(std::string(images[1].framed.begin(), images[1].framed.end()), secondImage);

  // The backup: its own log, and every module whole, here and on the server.
  EXPECT_EQ(OnlyFileIn(uploads / kBackupDeviceFolder / "logit"), SimGeneratedString(45'000));
  const auto stamps = SubFolders(backupRoot.path / "FK2");
  ASSERT_EQ(stamps.size(), 1u);
  const std::filesystem::path remote = uploads / kBackupDeviceFolder / stamps[0].filename();
  for (const std::filesystem::path& folder : {stamps[0], remote}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(FileNames(folder), (std::set<std::string>{"1_Config.bin", "2_Kalibrierung.bin", "3_Zaehler.bin"}));
    EXPECT_EQ(ReadWholeFile(folder / "1_Config.bin"), SimGeneratedString(64));
    EXPECT_EQ(ReadWholeFile(folder / "2_Kalibrierung.bin"), SimGeneratedString(7'000));
    EXPECT_EQ(ReadWholeFile(folder / "3_Zaehler.bin"), SimGeneratedString(5'000));
  }
  // Neither device heard the other's commands.
  EXPECT_TRUE(backedUp.StoredImages().empty());
  ::unsetenv("FERROWICK_OUTBOX");
}

}  // namespace
}  // namespace fw::test
