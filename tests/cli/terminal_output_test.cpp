// What a technician sees of a run: on a terminal one progress line that
// names the step and its place in the run, redrawn in place, failures in
// colour unless NO_COLOR says otherwise; in a pipe plain lines only; and as
// much or as little as -q, -qq and -v ask for.

#include <string>
#include <vector>

#include "tests/operations/e2e_fixture.h"

namespace fw::test {
namespace {

nlohmann::json ThreeModules() {
  return nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                {{"name", "Kalibrierung"}, {"data", {{"size", 256}}}},
                                {{"name", "Zaehler"}, {"data", {{"size", 1000}}}}});
}

class TerminalOutput : public EndToEnd {
 protected:
  ProgramRun Run(const SimProcess& sim, std::vector<std::string> arguments, TerminalStreams terminal,
                 std::map<std::string, std::string> environment = {}) {
    std::vector<std::string> argv = {FW_FERROWICK, "--port", sim.PortPath(), "--server-config", m_config.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    options.environment = std::move(environment);
    options.environment["FERROWICK_OUTBOX"] = (m_work / "outbox").string();
    // The test's own NO_COLOR must not decide; empty is as good as unset.
    options.environment.emplace("NO_COLOR", "");
    options.terminal = terminal;
    return RunProgram(argv, options);
  }
};

TEST_F(TerminalOutput, ABackupNamesEachModuleAndUploadInPlaceAndEndsWithItsDuration) {
  StartServer();
  SimProcess sim(DeviceConfig(262, ThreeModules()));
  const ProgramRun run = Run(sim, {"backup"}, TerminalStreams::kBoth);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Each place is drawn over the line before it, and each module's last
  // position (its 16 header bytes and its data) is shown before the next
  // one begins.
  for (const char* line : {"\r\033[KGerätelog  100 %", "\r\033[KModul 1/3 Config  100 %  80/80 Bytes",
                           "\r\033[KModul 2/3 Kalibrierung  100 %  272/272 Bytes",
                           "\r\033[KModul 3/3 Zaehler  100 %  1016/1016 Bytes", "\r\033[KUpload 1/3 1_Config.bin",
                           "\r\033[KUpload 3/3 3_Zaehler.bin"}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  }
  EXPECT_LT(run.err.find("Modul 1/3"), run.err.find("Modul 2/3"));
  // The summary stands on lines of its own after the progress is cleared,
  // and its last line is the run's duration.
  EXPECT_NE(run.err.find("\r\033[KFERTIG !\n"), std::string::npos) << run.err;
  const auto summary = run.err.find("Zusammenfassung:\n");
  ASSERT_NE(summary, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r', summary), std::string::npos) << "nothing draws over the summary";
  EXPECT_NE(run.err.find("\nDauer: 0:0", summary), std::string::npos) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
}

TEST_F(TerminalOutput, ACutTransferStaysOnTheScreenWhereItStopped) {
  StartServer();
  nlohmann::json device = DeviceConfig(262, ThreeModules());
  // Module 3 falls silent after 100 of its 1000 data bytes (16 header bytes first).
  device["faults"] = {{{"command", "module"}, {"index", 3}, {"action", "silent_from_byte"}, {"at", 116}}};
  SimProcess sim(device);
  const ProgramRun run = Run(sim, {"backup"}, TerminalStreams::kBoth);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The module's last line ends where the bytes stopped, promises no time
  // left, and is not drawn over: what follows starts a line of its own.
  const auto stopped = run.err.rfind("\r\033[KModul 3/3 Zaehler  11 %  116/1016 Bytes  0:0");
  ASSERT_NE(stopped, std::string::npos) << run.err;
  const auto end = run.err.find_first_of("\r\n", stopped + 1);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(run.err[end], '\n') << run.err;
  EXPECT_EQ(run.err.substr(stopped, end - stopped).find("noch"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("1016/1016"), std::string::npos) << "the cut module never reached its end";
}

TEST_F(TerminalOutput, APipeGetsPlainLinesWithoutProgressOrColour) {
  StartServer();
  SimProcess sim(DeviceConfig(262, ThreeModules()));
  const ProgramRun run = Run(sim, {"backup"}, TerminalStreams::kNone);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::string* stream : {&run.out, &run.err}) {
    EXPECT_EQ(stream->find('\r'), std::string::npos) << *stream;
    EXPECT_EQ(stream->find('\033'), std::string::npos) << *stream;
  }
  EXPECT_NE(run.out.find("\nDauer: "), std::string::npos) << run.out;
}

TEST_F(TerminalOutput, QuietAndVerboseSayAsMuchAsAsked) {
  struct Case {
    std::vector<std::string> flags;
    bool done;      // "FERTIG !" on stdout
    bool summary;   // the summary on stdout
    bool notes;     // the self-update's note on stderr
    bool steps;     // the transcript's steps on stderr
  };
  const std::vector<Case> cases = {
      {{}, true, true, true, false},
      {{"-q"}, false, true, false, false},
      {{"--quiet"}, false, true, false, false},
      {{"-qq"}, false, false, false, false},
      {{"-q", "-q"}, false, false, false, false},
      {{"-v"}, true, true, true, true},
      {{"--verbose"}, true, true, true, true},
  };
  StartServer();
  for (const Case& test : cases) {
    std::string name;
    for (const std::string& flag : test.flags) name += flag + " ";
    SCOPED_TRACE(name);
    SimProcess sim(DeviceConfig(262, ThreeModules()));
    std::vector<std::string> arguments = test.flags;
    arguments.push_back("backup");
    const ProgramRun run = Run(sim, arguments, TerminalStreams::kNone);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("FERTIG !") != std::string::npos, test.done) << run.out;
    EXPECT_EQ(run.out.find("Zusammenfassung:") != std::string::npos, test.summary) << run.out;
    EXPECT_EQ(run.out.find("Dauer: ") != std::string::npos, test.summary) << run.out;
    EXPECT_EQ(run.err.find("Programm-Update") != std::string::npos, test.notes) << run.err;
    EXPECT_EQ(run.err.find("ok     login " + std::string(kUploadUser)) != std::string::npos, test.steps) << run.err;
    if (!test.notes) {
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST_F(TerminalOutput, FailuresAreRedOnATerminalUnlessNoColorIsSet) {
  UseUnreachableServer();
  struct Case {
    const char* what;
    TerminalStreams terminal;
    std::map<std::string, std::string> environment;
    bool red;
  };
  const std::vector<Case> cases = {
      {"a terminal", TerminalStreams::kStandardError, {}, true},
      {"NO_COLOR", TerminalStreams::kStandardError, {{"NO_COLOR", "1"}}, false},
      {"a pipe", TerminalStreams::kNone, {}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    SimProcess sim(DeviceConfig(262, ThreeModules()));
    const ProgramRun run = Run(sim, {"update"}, test.terminal, test.environment);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err.find("\033[31mkeine Internetverbindung!") != std::string::npos, test.red) << run.err;
    EXPECT_NE(run.err.find("keine Internetverbindung!"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace fw::test
