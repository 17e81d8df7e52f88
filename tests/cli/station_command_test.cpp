// `ferrowick station`'s command line: what it refuses before any device or
// server is touched, in German, with exit status 2.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace fw::test {
namespace {

class StationCommand : public ::testing::Test {
 protected:
  // Puts the program's path in front of the arguments and runs it in the scratch folder, so
  // relative names such as a-file, and files it might create, belong there.
  ProgramRun Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), FW_FERROWICK);
    return RunProgram(arguments, {.workingDirectory = m_work});
  }

  // Must stay above m_work: members are initialized in declaration order, and m_work takes its
  // path from this folder.
  ScratchFolder m_scratch{"fk-station-cli"};
  const std::filesystem::path m_work = m_scratch.Path();
};

TEST_F(StationCommand, ContradictionsAreRefusedBeforeAnythingIsTouched) {
  // A regular file where --trace wants a folder; the last case needs it to exist.
  std::ofstream(m_work / "a-file") << "x";
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{"station", "backup"}, "station: keine Schnittstelle genannt (PORT …, --all oder --watch)"},
      {{"station", "update", "/dev/ttyUSB0", "--all"}, "station: PORT … und --all schließen einander aus"},
      {{"-p", "/dev/ttyUSB0", "station", "backup", "--all"}, "station: PORT … und --all schließen einander aus"},
      {{"station", "backup", "--watch", "/dev/ttyUSB0"},
       "station: --watch nimmt die Geräte, wie sie angesteckt werden, und keine PORT-Namen und kein --all"},
      {{"station", "backup", "--watch-folder", "by-id", "--all"},
       "station: --watch nimmt die Geräte, wie sie angesteckt werden, und keine PORT-Namen und kein --all"},
      {{"station", "backup", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB0"},
       "station: Schnittstelle /dev/ttyUSB0 doppelt genannt"},
      {{"--trace", "a-file", "station", "backup", "/dev/ttyUSB0"},
       "station: --trace nimmt hier einen Ordner für eine Datei je Gerät; a-file: "},
  };
  // The refusal must open stderr, but text may follow it. The --trace case relies on this: its
  // expected text ends after "a-file: " and leaves the reason open. Stdout, in contrast, is
  // compared whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err.rfind(c.refusal, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "Zusammenfassung: nichts auf dem Server gespeichert, nichts ins Gerät geschrieben\n");
    // Nothing read or made: no fk.ini, no backup folder.
    EXPECT_FALSE(std::filesystem::exists(m_work / "fk.ini"));
    EXPECT_FALSE(std::filesystem::exists(m_work / "bak"));
  }
}

// With --json the refusal is a message event and the closing result, with
// no device.
TEST_F(StationCommand, ARefusalWithJsonEndsWithAResultThatListsNoDevice) {
  // No port, --all or --watch is given, which is the first contradiction of the table above.
  const ProgramRun run = Run({"station", "backup", "--json"});
  EXPECT_EQ(run.exitCode, 2);
  std::vector<nlohmann::json> events;
  std::istringstream lines(run.out);
  // Parsing throws on a line that is not JSON, so the plain closing summary must not appear on
  // stdout here.
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 3u) << run.out;
  EXPECT_EQ(events[0]["command"], "station");
  EXPECT_EQ(events[1]["kind"], "error");
  EXPECT_EQ(events[2]["event"], "result");
  EXPECT_EQ(events[2]["exit"], 2);
  // The list must be present and empty. A missing key would read as null and fail the comparison.
  EXPECT_EQ(events[2]["devices"], nlohmann::json::array());
}

}  // namespace
}  // namespace fw::test
