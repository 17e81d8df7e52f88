// --own-folder, which the desktop menu entry passes: the run works in
// ~/Ferrowick (made on the first start, private to its owner) and finds
// fk.ini there, while a start from a terminal keeps the working folder.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/settings_file.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

class OwnFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_home);
    fs::create_directories(m_started);
  }

  // `identify` reads fk.ini for its port; a port that is no serial port ends
  // it there, naming the port it took.
  ProgramRun Identify(std::vector<std::string> options, const fs::path& home) {
    std::vector<std::string> argv{FW_FERROWICK};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("identify");
    return RunProgram(argv, {.workingDirectory = m_started,
                             .environment = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""},
                                             {"FERROWICK_CONFIG", ""}}});
  }

  static std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  ScratchFolder m_scratch{"fw-own-folder"};
  const fs::path m_home = m_scratch.Path() / "home";
  const fs::path m_started = m_scratch.Path() / "launcher-folder";
};

TEST_F(OwnFolder, FirstStartMakesThePrivateFolderWithFkIniThere) {
  const ProgramRun run = Identify({"--own-folder", "--port", "/dev/null/no-port"}, m_home);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const fs::path own = m_home / "Ferrowick";
  EXPECT_EQ(Slurp(own / "fk.ini"), std::string(DefaultSettingsBytes()));
  struct stat status {};
  ASSERT_EQ(::stat(own.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(m_started)) << "the launcher's folder stays as it was";
}

TEST_F(OwnFolder, TheFkIniThereIsTheOneRead) {
  fs::create_directories(m_home / "Ferrowick");
  std::ofstream(m_home / "Ferrowick" / "fk.ini", std::ios::binary)
      << "$Path\r\nbak/\r\n$Port\r\n/dev/null/own-folder-port\r\n$Name\r\nFK1\r\n";
  std::ofstream(m_started / "fk.ini", std::ios::binary)
      << "$Path\r\nbak/\r\n$Port\r\n/dev/null/launcher-port\r\n$Name\r\nFK1\r\n";
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* port;
  } cases[] = {
      {"menu entry", {"--own-folder"}, "/dev/null/own-folder-port"},
      {"terminal", {}, "/dev/null/launcher-port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Identify(c.options, m_home);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.port), std::string::npos) << run.err;
  }
}

// A home that is not there is not made up: the run stays where it was
// started, and says so.
TEST_F(OwnFolder, MissingHomeLeavesTheRunInTheWorkingFolder) {
  const fs::path missing = m_scratch.Path() / "no-such-home";
  const ProgramRun run = Identify({"--own-folder", "--port", "/dev/null/no-port"}, missing);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Der Arbeitsordner " + (missing / "Ferrowick").string() + " kann nicht angelegt"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::exists(m_started / "fk.ini"));
}

}  // namespace
}  // namespace fw::test
