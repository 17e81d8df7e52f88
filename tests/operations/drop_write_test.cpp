#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <optional>

#include "tests/operations/e2e_fixture.h"

namespace fw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A POSIX rule string: one hour ahead of UTC, two in summer. It makes the local times in the
// messages independent of the test machine's zone and of its zone database.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Neighbouring bytes differ by 13 modulo 256, and the sequence repeats only after 256 bytes. A
// lost byte therefore shows at the very position where it went missing. With seed 1 it starts 1,
// 14, 27.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return bytes;
}

// The module header the device expects in front of a memory image.
Bytes Header(std::uint8_t sizeCode, const std::string& name) {
  // Sixteen bytes: the size code, then up to 15 name bytes padded with zeros. A longer name is cut
  // and then has no closing zero, as with Sechzehn_Zeichen, which loses its final n.
  Bytes header(16, 0);
  header[0] = sizeCode;
  for (std::size_t i = 0; i < name.size() && i < 15; ++i) header[1 + i] = static_cast<std::uint8_t>(name[i]);
  return header;
}

// The first argument is taken by value and extended, so the caller's bytes stay as they were.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DropWrite : public EndToEnd {
 protected:
  // The name may contain folders, which are created on the way. An existing file is replaced, and
  // the stream closes before the path is returned, so the program sees the full content.
  std::filesystem::path WriteFile(const std::string& name, const Bytes& bytes) {
    const auto path = m_work / "drops" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Covers the plain and the raw write. Tests that need --verify or their own environment call
  // RunProgram directly.
  ProgramRun Write(const SimProcess& sim, const std::filesystem::path& file, bool raw = false) {
    std::vector<std::string> argv = {FW_FERROWICK, "--port", sim.PortPath(), "write", file.string()};
    if (raw) argv.push_back("--raw");
    return RunProgram(argv, {.workingDirectory = m_work});
  }

  // Returns a complete device config, not just a module list. With four modules present, the next
  // image is numbered 5.
  static nlohmann::json FourModules() {
    nlohmann::json modules = nlohmann::json::array();
    for (int i = 1; i <= 4; ++i) modules.push_back({{"name", "M" + std::to_string(i)}, {"data", {{"size", 64}}}});
    return DeviceConfig(262, modules);
  }
};

struct DropCase {
  const char* fileName;
  Bytes content;
  // Raw content goes out as it is, without a module header in front.
  bool raw;
  Bytes expectedImage;  // header and data, before framing
};

TEST_F(DropWrite, EachKindOfFileReachesTheDeviceAsItsImage) {
  // The first four bytes belong to the file format and do not reach the device. The expected image
  // below holds a built header and the 16384 bytes after them.
  const Bytes e2p = Concat(Bytes{0, 0, 4, 0}, Pattern(16384, 3));
  const Bytes plain100 = Pattern(100, 1);
  const DropCase cases[] = {
      {"3_Config.bin", plain100, false, Concat(Header(8, "Config"), plain100)},
      {"1_A.bin", Pattern(63, 2), false, Concat(Header(4, "A"), Pattern(63, 2))},
      {"1_A.bin", Pattern(64, 2), false, Concat(Header(8, "A"), Pattern(64, 2))},
      {"1_A.bin", Pattern(4095, 2), false, Concat(Header(0, "A"), Pattern(4095, 2))},
      {"1_A.bin", Pattern(4096, 2), false, Concat(Header(130, "A"), Pattern(4096, 2))},
      {"Dump 2_Config.e2p", e2p, false, Concat(Header(0, "2_Config"), Pattern(16384, 3))},
      {"anything.dat", Pattern(2000, 4), true, Pattern(2000, 4)},
      {"7_Sechzehn_Zeichen.bin", Pattern(10, 5), false, Concat(Header(4, "Sechzehn_Zeiche"), Pattern(10, 5))},
  };
  // One simulator serves the whole table, so its list of stored images grows by one with each
  // case.
  SimProcess sim(FourModules());
  std::size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    const ProgramRun run = Write(sim, WriteFile(c.fileName, c.content), c.raw);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(sim.WaitForEvent("image-stored"));
    // From the second case on, the event of an earlier image may already satisfy the wait above.
    // Waiting for the count makes sure that the image read next belongs to this case.
    ASSERT_TRUE(sim.WaitFor([&](const auto&) { return sim.StoredImages().size() == stored + 1; }));
    const SimStoredImage image = sim.StoredImages()[stored++];
    EXPECT_EQ(image.image, c.expectedImage);
    // The number stays 5 throughout, because this device does not turn stored images into modules
    // and keeps reporting four.
    EXPECT_EQ(image.sidecar["name"], "5.eep");
    EXPECT_TRUE(image.sidecar["trailers_ok"].get<bool>());
    // The framing adds two trailer bytes for each started group of 1000. An image of 116 bytes
    // makes one group and 118 bytes; 4111 bytes make five groups and 4121 bytes; exactly 2000
    // bytes make two groups and 2004 bytes.
    EXPECT_EQ(image.framed.size(), c.expectedImage.size() + 2 * ((c.expectedImage.size() + 999) / 1000));
  }
  sim.Stop();
  // The dropped-file write ends without an end code, as it always has.
  for (const auto& command : sim.Commands()) EXPECT_NE(command.rfind("end-", 0), 0u) << command;
}

TEST_F(DropWrite, FirstBytesOfTheFramedImageAreInverted) {
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Write(sim, WriteFile("3_Config.bin", Pattern(100, 1)));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  const SimStoredImage image = sim.StoredImages().at(0);
  // 16 header bytes, 100 data bytes and one trailer pair, which puts the trailer at offsets 116
  // and 117.
  ASSERT_EQ(image.framed.size(), 118u);
  EXPECT_EQ(image.framed[0], 0xF7);  // size code 8, inverted
  EXPECT_EQ(image.framed[116], 0x00);
  EXPECT_EQ(image.framed[117], 0x00);
  EXPECT_EQ(image.sidecar["name"], "1.eep");  // a device without modules
}

struct RefusedCase {
  const char* fileName;
  Bytes content;
  bool raw;
  const char* message;
};

TEST_F(DropWrite, UnfitFilesAreRefusedBeforeAnyByteIsSent) {
  const RefusedCase cases[] = {
      {"1_Big.bin", Pattern(8192, 0), false, "Datei kann nicht als Image gesendet werden"},
      {"notes.txt", Pattern(10, 0), false, "Datei kann nicht als Image gesendet werden"},
      {"empty.raw", {}, true, "Datei kann nicht als Image gesendet werden"},
      {"Short.e2p", Bytes{0, 0, 0, 0, 1, 2, 3}, false, "Datei kann nicht als Image gesendet werden"},
  };
  SimProcess sim(FourModules());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    const ProgramRun run = Write(sim, WriteFile(c.fileName, c.content), c.raw);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  const ProgramRun missing = Write(sim, m_work / "drops" / "missing.bin");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("Datei kann nicht gelesen werden"), std::string::npos) << missing.err;
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(DropWrite, FileTooLargeForAnImageGetsOneMessageWhateverItsSize) {
  // One byte over the largest image, which still fits the transfer buffer,
  // and one byte over the buffer itself.
  constexpr std::size_t kLargestImage = 16'743'727;
  constexpr std::size_t kBuffer = 16 * 1024 * 1024;
  SimProcess sim(FourModules());
  for (const std::size_t size : {kLargestImage + 1, kBuffer + 1}) {
    SCOPED_TRACE(size);
    const ProgramRun run = Write(sim, WriteFile("huge.raw", Bytes(size, 0x5A)), true);
    EXPECT_EQ(run.exitCode, 1);
    const std::string expected = "Datei kann nicht als Image gesendet werden:\nhuge.raw: " +
                                 std::to_string(size) + " Bytes sind zu groß für ein Image (höchstens 16743727 Bytes)";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  }
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(DropWrite, LongPathsWork) {
  SimProcess sim(DeviceConfig(262));
  // Together the two folders are longer than 260 characters, the classic Windows path limit, while
  // each name stays below the 255 that common file systems allow.
  const std::string deep = std::string(130, 'd') + "/" + std::string(130, 'e');
  const ProgramRun run = Write(sim, WriteFile(deep + "/3_Config.bin", Pattern(100, 1)));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  EXPECT_EQ(sim.StoredImages().at(0).image, Concat(Header(8, "Config"), Pattern(100, 1)));
}

TEST_F(DropWrite, FileWithATimeTheHeaderCannotHoldIsRefusedBeforeThePortOpens) {
  struct Case {
    const char* label;
    time_t modified;
    const char* shown;  // in Central European time
  };
  const Case cases[] = {
      {"1975", 170812800, "1975-06-01 02:00:00"},           // 1975-06-01 00:00:00 UTC
      {"a second before 1980", 315529199, "1979-12-31 23:59:59"},  // 22:59:59 UTC
      {"2240", 8541072000, "2240-08-28 02:00:00"},           // 2240-08-28 00:00:00 UTC
  };
  SimProcess sim(FourModules());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = WriteFile("3_Config.bin", Pattern(100, 1));
    const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const ProgramRun run = RunProgram({FW_FERROWICK, "--port", sim.PortPath(), "write", file.string()},
                                      {.workingDirectory = m_work, .environment = {{"TZ", kCentralEurope}}});
    EXPECT_EQ(run.exitCode, 1);
    const std::string expected = std::string("Datei kann nicht als Image gesendet werden:\n3_Config.bin: ") +
                                 "die Änderungszeit " + c.shown +
                                 " liegt außerhalb 1980-01-01 00:00:00 bis 2235-12-31 23:59:59 Ortszeit";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  }
  // The first second of 1980 is the earliest the header holds.
  const auto file = WriteFile("3_Config.bin", Pattern(100, 1));
  const timespec first[2] = {{315529200, 0}, {315529200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), first, 0), 0);
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty()) << "the refused files reached the device";

  SimProcess accepting(FourModules());
  const ProgramRun run = RunProgram({FW_FERROWICK, "--port", accepting.PortPath(), "write", file.string()},
                                    {.workingDirectory = m_work, .environment = {{"TZ", kCentralEurope}}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(accepting.WaitForEvent("image-stored"));
  const SimStoredImage image = accepting.StoredImages().at(0);
  for (const char* field : {"year_since_1980", "hour", "minute", "second"}) EXPECT_EQ(image.sidecar[field], 0) << field;
  EXPECT_EQ(image.sidecar["day"], 1);
  EXPECT_EQ(image.sidecar["month"], 1);
}

// A device with two modules that keeps what it is written, or that keeps it
// less the byte at `dropAt`.
nlohmann::json KeepingDevice(std::optional<std::size_t> dropAt = std::nullopt) {
  nlohmann::json modules = nlohmann::json::array();
  for (int i = 1; i <= 2; ++i) modules.push_back({{"name", "M" + std::to_string(i)}, {"data", {{"size", 64}}}});
  nlohmann::json config = DeviceConfig(262, modules);
  // With this the simulator adds a written image to its modules, so a second identification
  // reports three instead of two.
  config["image_write"] = {{"keep_as_module", true}};
  // Tests whether a position was given, not its value, so position 0 drops the first header byte
  // and does not mean "no fault".
  if (dropAt) config["faults"] = {{{"command", "write-image"}, {"action", "drop_byte"}, {"at", *dropAt}}};
  return config;
}

struct CheckedCase {
  const char* label;
  nlohmann::json device;
  int exitCode;
  // On stderr, after the failure's lead; empty for a check that passes.
  std::string failure;
  const char* summaryLine;
};

// write --verify against devices that store the image, lose a byte of it or
// never make it a module. The image spans five groups of the framing, so the
// comparison must step over every trailer pair to pass.
TEST_F(DropWrite, VerifiedWriteReadsTheNewModuleBackAndComparesEveryByte) {
  const Bytes data = Pattern(4095, 1);
  const Bytes image = Concat(Header(0, "Config"), data);  // 4111 bytes
  auto hex = [](std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return std::string(text);
  };
  const std::string lead = "Prüfung nach dem Schreiben fehlgeschlagen:\n";
  const CheckedCase cases[] = {
      {"stores the image", KeepingDevice(), 0, "", "Zurückgelesen: das FK hält das Image Byte für Byte"},
      {"drops a byte in the fourth group", KeepingDevice(3500), 1,
       "Modul 3 weicht ab Byte 3500 vom Image ab (geschrieben " + hex(image[3500]) + ", gelesen " + hex(image[3501]) +
           "; Modul 4110 Bytes, Image 4111 Bytes)",
       "Zurückgelesen: nicht bestätigt, dass das FK das Image hält"},
      {"drops a header byte", KeepingDevice(0), 1,
       "Modul 3 weicht ab Byte 0 vom Image ab (geschrieben 0x00, gelesen 0x43; Modul 4110 Bytes, Image 4111 Bytes)",
       "Zurückgelesen: nicht bestätigt, dass das FK das Image hält"},
      {"drops the last byte", KeepingDevice(4110), 1,
       "Modul 3 weicht ab Byte 4110 vom Image ab (geschrieben " + hex(image[4110]) +
           ", gelesen -; Modul 4110 Bytes, Image 4111 Bytes)",
       "Zurückgelesen: nicht bestätigt, dass das FK das Image hält"},
      {"makes no new module", FourModules(), 1,
       "das FK meldet 4 Module, erwartet waren 5 (vorher 4): das Image ist kein neues Modul geworden",
       "Zurückgelesen: nicht bestätigt, dass das FK das Image hält"},
  };
  const auto file = WriteFile("1_Config.bin", data);
  for (const CheckedCase& c : cases) {
    SCOPED_TRACE(c.label);
    SimProcess sim(c.device);
    const ProgramRun run = RunProgram({FW_FERROWICK, "--port", sim.PortPath(), "write", file.string(), "--verify"},
                                      {.workingDirectory = m_work});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.failure.empty()) {
      EXPECT_EQ(run.err.find("Prüfung"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(lead + c.failure), std::string::npos) << run.err;
    }
    EXPECT_NE(run.out.find("  " + std::string(c.summaryLine) + "\n"), std::string::npos) << run.out;
    sim.Stop();
    // The image went out whole before it was checked, and the check read
    // only the module after the ones the device had.
    ASSERT_EQ(sim.StoredImages().size(), 1u);
    EXPECT_EQ(sim.StoredImages()[0].image, image);
    if (c.device.contains("image_write")) {
      EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "write-image", "identify", "module"}));
      const auto reads = sim.Events("module");
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0]["index"], 3);
    } else {
      EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "write-image", "identify"}));
    }
  }
}

// Without --verify the device is left as the plain write always left it:
// no second identification, no module read.
TEST_F(DropWrite, UncheckedWriteReadsNothingBack) {
  // A device that keeps images would allow a read-back, so its absence from the log comes from the
  // missing option.
  SimProcess sim(KeepingDevice());
  const ProgramRun run = Write(sim, WriteFile("3_Config.bin", Pattern(100, 1)));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find("Zurückgelesen"), std::string::npos) << run.out;
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "write-image"}));
}

// A raw image need not become a module, so there is nothing to read back:
// the combination is a usage error, refused before the port opens, and
// neither the summary nor the result claims a check that never ran.
TEST_F(DropWrite, VerifyWithRawIsAUsageErrorAndClaimsNothing) {
  SimProcess sim(KeepingDevice());
  const std::string file = WriteFile("anything.dat", Pattern(2000, 4)).string();
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "summary");
    std::vector<std::string> argv = {FW_FERROWICK, "--port", sim.PortPath(), "write", file, "--raw", "--verify"};
    if (json) argv.push_back("--json");
    const ProgramRun run = RunProgram(argv, {.workingDirectory = m_work});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE((json ? run.out : run.err).find("(--raw); es wurde nichts geschrieben"), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(run.out.find("Zurückgelesen"), std::string::npos) << run.out;
    if (json) {
      const nlohmann::json result = nlohmann::json::parse(run.out.substr(run.out.rfind("{\"")));
      EXPECT_EQ(result["exit"], 2);
      EXPECT_FALSE(result.contains("writeCheck")) << result;
    } else {
      EXPECT_NE(run.out.find("Zusammenfassung: nichts auf dem Server gespeichert, nichts ins Gerät geschrieben"),
                std::string::npos)
          << run.out;
    }
  }
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty());
}

}  // namespace
}  // namespace fw::test
