#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/device_commands.h"
#include "operations/module_file.h"
#include "tests/support/files.h"
#include "tests/support/scripted_link.h"

namespace fw {
namespace {

using test::Bytes;
using test::FakeSerialPort;

const Bytes kReadModuleCommand = {0x90, 0x90, 0x90, 0x90, 0x90};

// A module image: size code, 15 name bytes as given (zero-filled), data.
Bytes ModuleImage(std::string_view name15, const Bytes& data) {
  Bytes image(16, 0);
  image[0] = 0x08;  // size code; not read by the host
  std::memcpy(image.data() + 1, name15.data(), std::min<std::size_t>(name15.size(), 15));
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

// The device's side of a module read: 0x6F to the command, then, once the
// index byte came, the 24-bit length and the first `sent` bytes of `image`.
std::vector<FakeSerialPort::Step> ModuleScript(int index, const Bytes& image, std::size_t sent) {
  const std::size_t length = image.size();
  Bytes reply = {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
  reply.insert(reply.end(), image.begin(), image.begin() + static_cast<std::ptrdiff_t>(sent));
  return {FakeSerialPort::Expect(kReadModuleCommand, {0x6F}, "read module"),
          FakeSerialPort::Expect({static_cast<std::uint8_t>(index)}, reply, "module index")};
}

using test::FileNames;
using test::ReadFileBytes;

class ReadModuleTest : public test::ScriptedLinkTest {
 protected:
  // Reads module `index` and keeps it as the backup and `read-module` do:
  // the device layer returns the module, the operations write its file.
  Result<std::filesystem::path> Store(int index) {
    auto module = ReadModuleMemory(link, buffers.Transfer(), index);
    if (!module) return Fail(module.error());
    return WriteModuleFile(target, index, *module);
  }

  test::ScratchFolder scratch{"fw-module"};
  const std::filesystem::path folder = scratch.Path();
  std::filesystem::path target = folder;
};

TEST_F(ReadModuleTest, StoresTheDataAfterTheHeaderUnderTheModulesName) {
  struct Case {
    int index;
    std::string name15;  // offsets 1..15 as the device sends them
    const char* fileName;
  };
  const std::vector<Case> cases = {
      {3, "ABC", "3_ABC.bin"},
      {1, "ABCDEFGHIJKLMNO", "1_ABCDEFGHIJKLMNO.bin"},  // 15 characters, no zero: offset 16 is data
      {7, "", "7_.bin"},
      {5, "..\\X", "5_.._X.bin"},
      {12, "XY", "12_XY.bin"},
      {2, "a/b:c", "2_a_b_c.bin"},
      {4, "K\xE4se", "4_K\xC3\xA4se.bin"},  // code page 1252 0xE4 is "ä"
      {9, std::string("AB\0CD", 5), "9_AB.bin"},
      // Control bytes: a line end would end the FTP command of the upload,
      // an escape would reach the terminal; 0x80 and above are 1252 text.
      {10, "L1\r\nL2", "10_L1__L2.bin"},
      {11, "\x1b[2J\x07\x7f\x01\x1f\t", "11__[2J_____.bin"},
      {13, "\x80\x9f", "13_\xE2\x82\xAC\xC5\xB8.bin"},  // 1252: euro sign, Y diaeresis
  };
  Bytes data(250);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(255 - i);
  data[0] = 'P';  // offset 16 is never part of the name
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    const Bytes image = ModuleImage(c.name15, data);
    port.Script(ModuleScript(c.index, image, image.size()));

    auto module = ReadModuleMemory(link, buffers.Transfer(), c.index);
    ASSERT_TRUE(module) << module.error().message;
    // The device layer hands over the name as the device keeps it.
    EXPECT_EQ(module->name, c.name15.substr(0, c.name15.find('\0')));
    EXPECT_EQ(Bytes(module->data.begin(), module->data.end()), data);
    auto stored = WriteModuleFile(folder, c.index, *module);

    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, folder / c.fileName);
    EXPECT_EQ(ReadFileBytes(*stored), data);
    EXPECT_TRUE(port.ScriptDone());
  }
  EXPECT_EQ(FileNames(folder).size(), cases.size());  // every name stayed inside the folder
  EXPECT_TRUE(feedback.Messages().empty());
}

TEST_F(ReadModuleTest, ShortModulesGiveEmptyFilesNamedOnlyFromTheBytesReceived) {
  struct Case {
    Bytes image;
    const char* fileName;
  };
  const std::vector<Case> cases = {
      {ModuleImage("SIXTEEN", {}), "6_SIXTEEN.bin"},  // exactly the header
      {{0x08, 'Q', 'R'}, "6_QR.bin"},                 // shorter than the header
      {{}, "6_.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    // What an earlier transfer left in the buffer must not become a name.
    std::memset(buffers.Transfer().data(), 'Z', 64);
    port.Script(ModuleScript(6, c.image, c.image.size()));

    auto stored = Store(6);

    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->filename(), c.fileName);
    EXPECT_TRUE(std::filesystem::is_regular_file(*stored));
    EXPECT_EQ(std::filesystem::file_size(*stored), 0u);
  }
}

TEST_F(ReadModuleTest, DeviceFallingSilentInTheMiddleWritesNoFile) {
  Bytes data(5000, 0x42);
  const Bytes image = ModuleImage("HALF", data);
  port.Script(ModuleScript(2, image, 3000));

  auto stored = Store(2);

  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, ErrorCode::kTimeout);
  EXPECT_EQ(stored.error().message, "Modul 2: keine Antwort nach 2000 ms bei Byte 3001 von 5016");
  EXPECT_TRUE(FileNames(folder).empty());
  EXPECT_EQ(port.TimeoutCount(), 1);
}

TEST_F(ReadModuleTest, ExistingFileIsNeverOverwrittenAndTheErrorNamesIt) {
  const std::filesystem::path existing = folder / "3_ABC.bin";
  std::ofstream(existing, std::ios::binary) << "first backup";
  const Bytes image = ModuleImage("ABC", Bytes(40, 0x11));
  port.Script(ModuleScript(3, image, image.size()));

  auto stored = Store(3);

  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, ErrorCode::kAlreadyExists);
  EXPECT_EQ(stored.error().message.rfind("Modul 3: ", 0), 0u) << stored.error().message;
  EXPECT_NE(stored.error().message.find(existing.string()), std::string::npos) << stored.error().message;
  const Bytes kept = ReadFileBytes(existing);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "first backup");
  // The exchange itself completed, so the device gets its settling pause.
  EXPECT_EQ(clock.Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

TEST_F(ReadModuleTest, MissingFolderIsReportedWithThePath) {
  target = folder / "gone";
  const Bytes image = ModuleImage("ABC", Bytes(40, 0x11));
  port.Script(ModuleScript(3, image, image.size()));

  auto stored = Store(3);

  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message.find((folder / "gone" / "3_ABC.bin").string()), std::string::npos)
      << stored.error().message;
}

TEST_F(ReadModuleTest, OtherAnswerThanOGetsNoIndexAndWritesNothing) {
  port.Script({FakeSerialPort::Expect(kReadModuleCommand, {0x6A})});

  auto stored = Store(1);

  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, ErrorCode::kProtocol);
  EXPECT_EQ(stored.error().message, "Modul 1: das Gerät hat 0x90 mit 0x6A statt 0x6F beantwortet");
  EXPECT_EQ(port.Written(), kReadModuleCommand);
  EXPECT_TRUE(FileNames(folder).empty());
}

TEST_F(ReadModuleTest, IndexThatDoesNotFitOneByteIsRefusedBeforeAnyByte) {
  for (const int index : {-1, 256}) {
    SCOPED_TRACE(index);
    auto stored = ReadModuleMemory(link, buffers.Transfer(), index);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, ErrorCode::kInvalidArgument);
  }
  EXPECT_TRUE(port.WriteCalls().empty());
}

}  // namespace
}  // namespace fw
