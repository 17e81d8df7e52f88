#include "core/file_io.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fw {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteRaw(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder per test; std::filesystem only, so the test runs on Windows too.
class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    m_folder = fs::temp_directory_path() / ("fw-durable-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  fs::path m_folder;
};

TEST_F(DurableFileTest, ReplaceWritesTheWholeFileAndLeavesNoTemporary) {
  // Binary bytes with CR LF and NUL: nothing may be translated on the way.
  const std::string binary("a\r\nb\0c\n\xff", 9);
  const struct {
    const char* name;
    const char* before;  // nullptr: no file yet
    std::string bytes;
  } cases[] = {
      {"new file", nullptr, "host = a\n"},
      {"longer file replaced by a shorter one", "0123456789012345678901234567890123456789", "short"},
      {"replaced by nothing", "old", ""},
      {"binary bytes", "old", binary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = m_folder / "ferrowick.conf";
    fs::remove(file);
    if (c.before != nullptr) WriteRaw(file, c.before);
    auto written = ReplaceFileDurably(file, Bytes(c.bytes), FileReaders::kOwnerOnly);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(ReadAll(file), c.bytes);
    EXPECT_EQ(Names(m_folder), std::vector<std::string>{"ferrowick.conf"});
  }
}

TEST_F(DurableFileTest, ReplaceIntoAMissingFolderFailsAndCreatesNothing) {
  const fs::path file = m_folder / "missing" / "ferrowick.conf";
  auto written = ReplaceFileDurably(file, Bytes("x"), FileReaders::kEveryone);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::kNotFound);
  EXPECT_NE(written.error().message.find("ferrowick.conf"), std::string::npos) << written.error().message;
  EXPECT_TRUE(Names(m_folder).empty());
}

TEST_F(DurableFileTest, NewFileNeverReplacesAnExistingOne) {
  const fs::path file = m_folder / "1.eep";
  WriteRaw(file, "first");
  auto written = WriteNewFileDurably(file, Bytes("second"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::kAlreadyExists);
  EXPECT_EQ(ReadAll(file), "first");
  EXPECT_EQ(Names(m_folder), std::vector<std::string>{"1.eep"});
}

// A queued item moves into place whole; a folder that holds anything under
// the new name is never replaced, and both stay as they were.
TEST_F(DurableFileTest, FolderMovesWholeAndNeverOntoAFolderThatHoldsAnything) {
  const fs::path building = m_folder / ".new-item";
  fs::create_directories(building / "logit");
  WriteRaw(building / "logit" / "log.txt", "log");
  ASSERT_TRUE(MoveFolderDurably(building, m_folder / "item"));
  EXPECT_EQ(Names(m_folder), std::vector<std::string>{"item"});
  EXPECT_EQ(ReadAll(m_folder / "item" / "logit" / "log.txt"), "log");

  fs::create_directories(m_folder / "other");
  WriteRaw(m_folder / "other" / "kept.bin", "kept");
  EXPECT_FALSE(MoveFolderDurably(m_folder / "item", m_folder / "other"));
  EXPECT_EQ(ReadAll(m_folder / "other" / "kept.bin"), "kept");
  EXPECT_EQ(ReadAll(m_folder / "item" / "logit" / "log.txt"), "log");
}

TEST_F(DurableFileTest, PrivateFoldersAreMadeWithTheirParents) {
  const fs::path deep = m_folder / "a" / "b" / "c";
  ASSERT_TRUE(MakePrivateFolders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // Folders that exist are fine, and so is making them again.
  ASSERT_TRUE(MakePrivateFolders(deep));
  ASSERT_TRUE(MakePrivateFolders(m_folder));

  // A file where a folder should be is an error, not a success.
  WriteRaw(m_folder / "plain", "x");
  EXPECT_FALSE(MakePrivateFolders(m_folder / "plain" / "sub"));
}

#ifndef _WIN32
// Windows has no mode bits; there the file takes the folder's access.
TEST_F(DurableFileTest, ModesAreWhatIsMeantWhateverTheUmaskOrTheOldFile) {
  const mode_t previous = ::umask(0);
  const struct {
    const char* name;
    FileReaders readers;
    fs::perms before;
    fs::perms expected;
  } cases[] = {
      {"passwords: an open old file becomes private", FileReaders::kOwnerOnly, fs::perms(0666), fs::perms(0600)},
      {"ordinary file", FileReaders::kEveryone, fs::perms(0600), fs::perms(0644)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = m_folder / "f";
    WriteRaw(file, "old");
    fs::permissions(file, c.before);
    ASSERT_TRUE(ReplaceFileDurably(file, Bytes("new"), c.readers));
    EXPECT_EQ(fs::status(file).permissions(), c.expected);
  }
  ASSERT_TRUE(MakePrivateFolders(m_folder / "x" / "y"));
  ::umask(previous);
  EXPECT_EQ(fs::status(m_folder / "x").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(m_folder / "x" / "y").permissions(), fs::perms(0700));
}
#endif

TEST(DurableTemporaryName, OnlyThisProgramsPatternMatches) {
  const struct {
    const char* name;
    const char* finalName;
    bool expected;
  } cases[] = {
      {".fk.ini.fwtmp-aZ09xy", "", true},
      {".fk.ini.fwtmp-aZ09xy", "fk.ini", true},
      {".fk.ini.fwtmp-aZ09xy", "other", false},
      {"fk.ini.fwtmp-aZ09xy", "", false},      // not hidden
      {".fk.ini.fwtmp-aZ09x", "", false},      // five characters
      {".fk.ini.fwtmp-aZ09x-", "", false},     // not a letter or digit
      {".fwtmp-aZ09xy", "", false},            // no final name at all
      {".fk.ini.tmp-aZ09xy", "", false},       // another marker
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDurableTemporaryName(c.name, c.finalName), c.expected) << c.name << " for " << c.finalName;
  }
}

TEST_F(DurableFileTest, CleanupRemovesOnlyTemporariesOfTheNamedFile) {
  for (const char* name : {".fk.ini.fwtmp-abc123", ".1.eep.fwtmp-abc123", "fk.ini", ".fk.ini.fwtmp-"}) {
    WriteRaw(m_folder / name, "x");
  }
  fs::create_directory(m_folder / ".fk.ini.fwtmp-zzz999");  // a folder is never removed
  EXPECT_EQ(RemoveDurableTemporaries(m_folder, "fk.ini"), 1u);
  EXPECT_EQ(Names(m_folder),
            (std::vector<std::string>{".1.eep.fwtmp-abc123", ".fk.ini.fwtmp-", ".fk.ini.fwtmp-zzz999", "fk.ini"}));
  EXPECT_EQ(RemoveDurableTemporaries(m_folder), 1u);
  EXPECT_EQ(RemoveDurableTemporaries(m_folder / "missing"), 0u);
}

}  // namespace
}  // namespace fw
