// The device commands against fk-sim on a real pseudo-terminal: the real
// POSIX port, the real time-outs (shortened where a fault makes the host
// wait), the simulator as the independent peer.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/clock.h"
#include "device/device_commands.h"
#include "operations/module_file.h"
#include "device/image_builder.h"
#include "device/serial_port_posix.h"
#include "tests/support/files.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/sim_process.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// Long enough for a loaded machine, short enough that a fault costs little.
constexpr std::chrono::milliseconds kShortByteTimeout{400};

// The simulated device shared by the tests, which copy it when they add faults. Its modules cover
// three shapes: one with 300 generated data bytes, one spelled out as a 16-byte header with three
// data bytes behind it, and one that stops right after its short name.
const json kDevice = json::parse(R"({
  "identity": {"device_number": "12 34 56 78 9A", "module_count": 3, "firmware_version": 262,
               "password": "A1 A2 A3 A4 A5 A6", "junk_before_reply": "00 13 00 13 00 13"},
  "log": {"size": 70000},
  "modules": [
    {"name": "Config", "data": {"size": 300}},
    {"image": {"hex": "10 4B E4 73 65 3A 31 2F 32 00 00 00 00 00 00 00 01 02 03"}},
    {"image": {"hex": "08 51 52"}}
  ]
})");

class SimIntegrationTest : public ::testing::Test {
 protected:
  // Opens the port on `sim` and identifies the device.
  void Connect(test::SimProcess& sim, std::chrono::milliseconds byteTimeout = protocol::kByteTimeout) {
    // Built here and not with the fixture, because the byte time-out differs between tests.
    link = std::make_unique<SerialLink>(port, feedback, clock, byteTimeout);
    ASSERT_TRUE(link->OpenPort(sim.PortPath()).has_value()) << feedback.NoteText();
    auto identified = IdentifyDevice(*link);
    ASSERT_TRUE(identified.has_value()) << feedback.NoteText();
    device = *identified;
  }

  // Reads module `index` and keeps it in `folder`, as the backup does.
  Result<std::filesystem::path> Store(const std::filesystem::path& folder, int index) {
    auto module = ReadModuleMemory(*link, buffers.Transfer(), index);
    if (!module) return Fail(module.error());
    return WriteModuleFile(folder, index, *module);
  }

  std::filesystem::path MakeFolder() {
    // Kept in the fixture so that the folder outlives this helper and lasts until the test is
    // over.
    folders.push_back(std::make_unique<test::ScratchFolder>("fw-backup"));
    return folders.back()->Path();
  }

  void TearDown() override {
    // The link is null if the test ended before Connect() built it.
    if (link) link->ClosePort();
  }

  PosixSerialPort port;
  test::RecordingFeedback feedback;
  SystemClock clock;
  std::unique_ptr<SerialLink> link;
  TransferBuffers buffers;
  DeviceIdentity device;
  std::vector<std::unique_ptr<test::ScratchFolder>> folders;
};

TEST_F(SimIntegrationTest, IdentifySkipsTheJunkAndDerivesTheDeviceValues) {
  test::SimProcess sim(kDevice);
  Connect(sim);

  EXPECT_EQ(device.deviceFolder, "123456789A");
  EXPECT_EQ(device.devicePassword, "A1A2A3A4A5A6");
  EXPECT_EQ(device.moduleCount, 3);
  EXPECT_EQ(device.firmwareVersion, 262);
  link->ClosePort();
  ASSERT_TRUE(sim.WaitForCommand("identify"));
  // The command goes out in five copies, and all five must have reached the simulator.
  EXPECT_EQ(sim.CommandByteCount(0x30), 5);
}

TEST_F(SimIntegrationTest, LogArrivesWhole) {
  test::SimProcess sim(kDevice);
  Connect(sim);

  const auto read = ReadDeviceLog(*link, buffers.Transfer());
  ASSERT_TRUE(read) << feedback.NoteText();

  ASSERT_EQ(read->bytes.size(), 70000u);
  const Bytes expected = test::SimGeneratedBytes(70000);
  EXPECT_EQ(std::memcmp(read->bytes.data(), expected.data(), expected.size()), 0);
}

TEST_F(SimIntegrationTest, ModulesBecomeBackupFilesNamedAfterThem) {
  test::SimProcess sim(kDevice);
  Connect(sim);
  const std::filesystem::path folder = MakeFolder();

  auto first = Store(folder, 1);
  auto second = Store(folder, 2);
  auto third = Store(folder, 3);

  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(third) << third.error().message;
  // The name is built from the index, counted from 1, an underscore, the module's name and ".bin".
  EXPECT_EQ(*first, folder / "1_Config.bin");
  EXPECT_EQ(test::ReadFileBytes(*first), test::SimGeneratedBytes(300));
  // "Käse:1/2" in code page 1252: a UTF-8 name that stays one file.
  EXPECT_EQ(second->filename(), "2_K\xC3\xA4se_1_2.bin");
  // The data starts after the 16-byte header, so none of the header reaches the file.
  EXPECT_EQ(test::ReadFileBytes(*second), (Bytes{1, 2, 3}));
  EXPECT_EQ(third->filename(), "3_QR.bin");
  // A module without data is no failure: its file is written, with no bytes in it.
  EXPECT_TRUE(test::ReadFileBytes(*third).empty());
}

TEST_F(SimIntegrationTest, MultiBlockImageIsStoredByteIdentical) {
  test::SimProcess sim(kDevice);
  Connect(sim);
  Bytes file(5000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 11 + 5);
  auto built = BuildDroppedImage(file, "/tmp/3_Config.bin", DropMode::kModuleImage, buffers);
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_EQ(built->framedLength, 5028u);  // five full groups, then a final block of 16 data bytes
  const Bytes framed(built->toSend.begin(), built->toSend.end());

  ASSERT_TRUE(
      SendImage(*link, built->toSend, DroppedImageName(device.moduleCount), std::chrono::system_clock::from_time_t(1236431109))
          .Taken())
      << feedback.NoteText();

  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].framed, framed);
  Bytes image(16, 0);
  image[0] = 130;  // the size code of a bin file of 4096 to 8191 bytes
  std::memcpy(image.data() + 1, "Config", 6);
  image.insert(image.end(), file.begin(), file.end());
  EXPECT_EQ(images[0].image, image);
  EXPECT_EQ(images[0].sidecar["name"], "4.eep");
  EXPECT_EQ(images[0].sidecar["blocks"], json::array({0, 1, 2, 3, 4, 6}));
  EXPECT_TRUE(feedback.Messages().empty());
}

TEST_F(SimIntegrationTest, RefusedBlockIsResentAndTheImageStillArrivesWhole) {
  json config = kDevice;
  config["faults"] = json::parse(R"([{"command": "write-image", "action": "block_answer", "block": 1,
                                      "byte": "0x3F", "times": 1}])");
  test::SimProcess sim(config);
  Connect(sim);
  Bytes framed(3508);
  for (std::size_t i = 0; i < framed.size(); ++i) framed[i] = static_cast<std::uint8_t>(i / 3);

  ASSERT_TRUE(SendImage(*link, framed, "fw.img", std::chrono::system_clock::from_time_t(1236431109)).Taken());

  EXPECT_EQ(feedback.MessageTexts(), std::vector<std::string>{"ERROR_01"});
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].framed, framed);
  EXPECT_EQ(images[0].sidecar["blocks"], json::array({0, 1, 1, 2, 4}));
}

TEST_F(SimIntegrationTest, DeviceFallingSilentMidLogLeavesNoLog) {
  json config = kDevice;
  config["faults"] = json::parse(R"([{"command": "log", "action": "silent_from_byte", "at": 4711}])");
  test::SimProcess sim(config);
  Connect(sim, kShortByteTimeout);
  auto read = ReadDeviceLog(*link, buffers.Transfer());

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::kTimeout);
  EXPECT_EQ(read.error().message, "Gerätelog: keine Antwort nach 400 ms bei Byte 4712 von 70000");
}

TEST_F(SimIntegrationTest, DeviceUnpluggedMidModuleWritesNoFile) {
  json config = kDevice;
  // Module 1 has 300 data bytes, so the line drops when part of it has already arrived.
  config["faults"] = json::parse(R"([{"command": "module", "action": "hangup_at_byte", "at": 100}])");
  test::SimProcess sim(config);
  Connect(sim, kShortByteTimeout);
  const std::filesystem::path folder = MakeFolder();

  auto stored = Store(folder, 1);

  ASSERT_FALSE(stored);
  // A lost line must be told apart from a silent device, which would give kTimeout.
  EXPECT_EQ(stored.error().code, ErrorCode::kPortIoFailed) << stored.error().message;
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace fw
