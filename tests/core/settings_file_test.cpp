#include "core/settings_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/text.h"
#include "tests/support/utf16_bytes.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// What each platform's fk.ini is created with: Windows keeps the old
// program's 41 bytes (COM1, a folder in the drive's root).
#ifdef _WIN32
constexpr const char* kDefaultRoot = "C:\\bak\\";
constexpr const char* kDefaultPort = "COM1";
constexpr const char* kDefaultBackupPath = "C:\\bak\\FK1";
#else
constexpr const char* kDefaultRoot = "bak/";
constexpr const char* kDefaultPort = "/dev/ttyUSB0";
constexpr const char* kDefaultBackupPath = "bak/FK1";
#endif

struct ParseCase {
  const char* name;
  std::string bytes;
  std::string root;
  std::string port;
  std::string device;
};

std::string Lines(std::initializer_list<std::string> lines, const std::string& end = "\r\n") {
  std::string out;
  for (const auto& line : lines) out += line + end;
  return out;
}

TEST(ParseFkIni, ReadsValuesByPosition) {
  const std::string fortyFive(45, 'R');
  const ParseCase cases[] = {
      {"defaults", std::string(DefaultSettingsBytes()), kDefaultRoot, kDefaultPort, "FK1"},
      {"windows defaults", Lines({"$Path", "C:\\bak\\", "$Port", "COM1", "$Name", "FK1"}), "C:\\bak\\", "COM1", "FK1"},
      {"keys are not looked at", Lines({"x", "root/", "", "COM7", "whatever", "N"}), "root/", "COM7", "N"},
      {"LF-only lines", Lines({"$Path", "r/", "$Port", "p", "$Name", "n"}, "\n"), "r/", "p", "n"},
      {"last line without end", "$Path\r\nr/\r\n$Port\r\np\r\n$Name\r\nFK2", "r/", "p", "FK2"},
      {"short file: missing lines are empty", "$Path\r\nr/\r\n", "r/", "", ""},
      {"empty file", "", "", "", ""},
      {"long values are kept whole", Lines({"$Path", fortyFive, "$Port", fortyFive, "$Name", fortyFive}), fortyFive,
       fortyFive, fortyFive},
      // A value is never cut at its first umlaut: the backups would go to
      // another folder without a word.
      {"code page 1252 root and name", Lines({"$Path", "b\xE4" "ckup/", "$Port", "p", "$Name", "M\xFC" "ller"}),
       "b\xC3\xA4" "ckup/", "p", "M\xC3\xBC" "ller"},
      {"UTF-8 root and name stay as written",
       Lines({"$Path", "b\xC3\xA4" "ckup/", "$Port", "/dev/ttyS\xC3\xA4", "$Name", "Stra\xC3\x9F" "e"}),
       "b\xC3\xA4" "ckup/", "/dev/ttyS\xC3\xA4", "Stra\xC3\x9F" "e"},
      {"invalid UTF-8 is read as code page 1252", Lines({"$Path", "\xC3\xA4\xE4", "$Port", "p", "$Name", "n"}),
       "\xC3\x83\xC2\xA4\xC3\xA4", "p", "n"},
      {"port keeps high bytes, as UTF-8", Lines({"$Path", "r", "$Port", "COM\xE4", "$Name", "n"}), "r", "COM\xC3\xA4",
       "n"},
      {"trailing blanks are kept", Lines({"$Path", "r/ ", "$Port", "COM1 ", "$Name", "FK1\t"}), "r/ ", "COM1 ", "FK1\t"},
      {"a zero byte ends every value", Lines({"$Path", std::string("ab\0cd", 5), "$Port", std::string("p\0q", 3),
                                              "$Name", "n"}),
       "ab", "p", "n"},
      {"lines after the sixth change nothing", Lines({"$Path", "r", "$Port", "p", "$Name", "n", "extra", "more"}), "r",
       "p", "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsValues values = ParseFkIni(c.bytes);
    EXPECT_EQ(values.backupRoot, c.root);
    EXPECT_EQ(values.portText, c.port);
    EXPECT_EQ(values.deviceName, c.device);
  }
}

TEST(ParseFkIni, FileLargerThanTheOldBufferIsReadWhole) {
  // 200 bytes of key text push the device name past byte 200.
  const std::string bytes = Lines({std::string(200, 'k'), "root/", "$Port", "COM1", "$Name", "FarAway"});
  ASSERT_GT(bytes.size(), 200u);
  EXPECT_EQ(ParseFkIni(bytes).deviceName, "FarAway");
}

class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() /
               ("fk-settings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(m_folder, fs::perms::owner_all, ignored);
    fs::remove_all(m_folder, ignored);
  }
  static std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path m_folder;
};

TEST_F(LoadSettingsTest, MissingFileIsCreatedWithTheDefaultBytes) {
  const fs::path file = m_folder / "fk.ini";
  const LoadedSettings loaded = LoadSettings(file);
  EXPECT_EQ(loaded.origin, SettingsOrigin::kCreated);
  EXPECT_EQ(Slurp(file), std::string(DefaultSettingsBytes()));
  EXPECT_EQ(loaded.values.backupRoot, kDefaultRoot);
  EXPECT_EQ(loaded.values.portText, kDefaultPort);
  EXPECT_EQ(BackupPathText(loaded.values), kDefaultBackupPath);
}

TEST_F(LoadSettingsTest, EmptyFileReadsEmptyAndIsNotReplaced) {
  const fs::path file = m_folder / "fk.ini";
  std::ofstream(file).close();
  const LoadedSettings loaded = LoadSettings(file);
  EXPECT_EQ(loaded.origin, SettingsOrigin::kRead);
  EXPECT_EQ(loaded.values.backupRoot, "");
  EXPECT_EQ(loaded.values.deviceName, "");
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(LoadSettingsTest, UnreadableFileIsReportedAndNeverOverwritten) {
  // A folder named fk.ini cannot be read as a file, even by root.
  const fs::path file = m_folder / "fk.ini";
  fs::create_directory(file);
  const LoadedSettings loaded = LoadSettings(file);
  EXPECT_EQ(loaded.origin, SettingsOrigin::kUnreadable);
  EXPECT_NE(loaded.problem.find("fk.ini"), std::string::npos);
  EXPECT_EQ(loaded.values.deviceName, "FK1");
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(LoadSettingsTest, FolderThatCannotHoldTheFileGivesDefaults) {
  const fs::path file = m_folder / "missing-folder" / "fk.ini";
  const LoadedSettings loaded = LoadSettings(file);
  EXPECT_EQ(loaded.origin, SettingsOrigin::kNotCreated);
  EXPECT_FALSE(loaded.problem.empty());
  EXPECT_EQ(loaded.values.portText, kDefaultPort);
  EXPECT_FALSE(fs::exists(file));
}

// The limit counts characters, and a value past it is refused with a text
// that names the value and the limit instead of being cut.
TEST(OverlongSettingsValues, RefusesRootOrNameOverFortyCharacters) {
  std::string fortyUmlauts;
  for (int i = 0; i < 40; ++i) fortyUmlauts += "\xC3\xA4";
  struct Case {
    const char* name;
    std::string root;
    std::string deviceName;
    std::vector<std::string> named;  // empty: accepted
  };
  const Case cases[] = {
      {"both at the limit", std::string(40, 'r'), fortyUmlauts, {}},
      {"root one over", std::string(41, 'r'), "FK1", {"Sicherungsordner", "41 Zeichen", "höchstens 40"}},
      {"name one over, in umlauts", "bak/", fortyUmlauts + "\xC3\xA4", {"Gerätename", "41 Zeichen"}},
      {"both over", std::string(50, 'r'), std::string(60, 'n'), {"Sicherungsordner", "50 Zeichen", "Gerätename", "60 Zeichen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = OverlongSettingsValues(c.root, c.deviceName);
    EXPECT_EQ(refusal.empty(), c.named.empty()) << refusal;
    for (const auto& part : c.named) EXPECT_NE(refusal.find(part), std::string::npos) << part << " in " << refusal;
  }
}

// The old program wrote fk.ini in code page 1252, and German folders hold
// umlauts: the root must reach the disk as the folder the user named, on
// Windows too, where a std::string would pass through the ANSI code page.
// The settings file's own name has umlauts as well (--settings).
TEST_F(LoadSettingsTest, UmlautRootInCodePage1252IsTheFolderTheBackupFills) {
  const fs::path settingsFolder = m_folder / fs::path(u8"Einstellungen für Jürgen");
  fs::create_directories(settingsFolder);
  // A root relative to the working folder, as short as fk.ini's 40
  // characters want it.
  const fs::path workingFolder = fs::current_path();
  fs::current_path(m_folder);
  const std::string separator = PathText(fs::path("a") / "b").substr(1, 1);
  std::ofstream(settingsFolder / "fk.ini", std::ios::binary)
      << Lines({"$Path", "B\xe4" "ckerei" + separator, "$Port", "COM1", "$Name", "Z\xe4hler"});

  const LoadedSettings loaded = LoadSettings(settingsFolder / "fk.ini");
  const fs::path expected = fs::path(u8"Bäckerei") / fs::path(u8"Zähler");
  const std::string shown = BackupPathText(loaded.values);
  const bool made = static_cast<bool>(MakePrivateFolders(PathFromUtf8(shown)));
  fs::current_path(workingFolder);

  EXPECT_EQ(loaded.origin, SettingsOrigin::kRead) << loaded.problem;
  EXPECT_EQ(shown, PathText(expected));
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(m_folder / expected));
  EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 2)
      << "only the settings folder and Bäckerei, no stray folder";
}

TEST(ApplySettings, SetsRootAndNameAndClearsServiceMode) {
  ProgramState state;
  state.serviceMode = true;
  ApplySettings({"root/", "COM3", "FK9"}, state);
  EXPECT_EQ(state.backupRoot, "root/");
  EXPECT_EQ(state.deviceName, "FK9");
  EXPECT_FALSE(state.serviceMode);
}

// Notepad saves "UTF-8 mit BOM" and "UTF-16", PowerShell 5.1's `>` writes
// UTF-16: each is the same fk.ini.
TEST_F(LoadSettingsTest, WindowsEditorEncodingsReadTheSameValues) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + Lines({"$Path", "B\xC3\xA4" "ckerei/", "$Port", "COM3", "$Name", "Z\xC3\xA4hler"})},
      {"UTF-16 little endian", test::Utf16FileBytes(u"$Path\r\nB\u00e4ckerei/\r\n$Port\r\nCOM3\r\n$Name\r\nZ\u00e4hler\r\n")},
      {"UTF-16 big endian",
       test::Utf16FileBytes(u"$Path\r\nB\u00e4ckerei/\r\n$Port\r\nCOM3\r\n$Name\r\nZ\u00e4hler", test::Utf16Order::kBigEndian)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = m_folder / "fk.ini";
    std::ofstream(file, std::ios::binary) << c.bytes;
    const LoadedSettings loaded = LoadSettings(file);
    EXPECT_EQ(loaded.origin, SettingsOrigin::kRead) << loaded.problem;
    EXPECT_EQ(loaded.values.backupRoot, "B\xC3\xA4" "ckerei/");
    EXPECT_EQ(loaded.values.portText, "COM3");
    EXPECT_EQ(loaded.values.deviceName, "Z\xC3\xA4hler");
    EXPECT_EQ(Slurp(file), c.bytes) << "an fk.ini is only read";
  }
}

TEST_F(LoadSettingsTest, BrokenUtf16GivesDefaultsWithTheReasonAndKeepsTheFile) {
  const fs::path file = m_folder / "fk.ini";
  const std::string bytes = test::Utf16FileBytes(u"$Path\r\nbak\\") + "x";
  std::ofstream(file, std::ios::binary) << bytes;
  const LoadedSettings loaded = LoadSettings(file);
  EXPECT_EQ(loaded.origin, SettingsOrigin::kUnreadable);
  EXPECT_EQ(loaded.values.portText, kDefaultPort);
  EXPECT_NE(loaded.problem.find("UTF-16"), std::string::npos) << loaded.problem;
  EXPECT_EQ(Slurp(file), bytes);
}

}  // namespace
}  // namespace fw
