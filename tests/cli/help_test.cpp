// The help a technician reads: every command's --help names the global
// options (they may follow the command, and a user reads only the help of
// the command at hand), from the same definition as the program's own help;
// it names the program, not the path it was started by; it fits the
// terminal; and a misspelt command is answered with the one that was meant.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "tests/support/program_run.h"

namespace fw::test {
namespace {

const std::vector<std::string> kCommands = {"ports",   "identify",     "update",      "backup", "write",
                                            "read-log", "read-module", "write-image", "self-update",
                                            "server-check", "history", "outbox", "doctor"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Columns(const std::string& text) {
  int columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

// `text` with every run of spaces and line breaks as one space: a phrase
// found in it may stand across a wrapped line.
std::string Unwrapped(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && !flat.empty() && flat.back() == ' ') continue;
    flat += space ? ' ' : c;
  }
  return flat;
}

// The block of `help` from the line `heading` to the next empty line.
std::string Block(const std::string& help, const std::string& heading) {
  const auto start = help.find(heading + "\n");
  if (start == std::string::npos) return {};
  const auto begin = start + heading.size() + 1;
  const auto end = help.find("\n\n", begin);
  return help.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

// The program's Options block without help and version, which belong to the
// program and not to each command.
std::string GlobalOptionsOfProgram(const std::string& help) {
  std::string block;
  bool skipping = false;
  for (const std::string& line : Lines(Block(help, "Options:"))) {
    if (line.rfind("  -", 0) == 0) skipping = line.find("--help") != std::string::npos ||
                                              line.find("--version") != std::string::npos;
    if (!skipping) block += line + "\n";
  }
  return block;
}

TEST(CommandHelp, ListsTheGlobalOptionsAsTheProgramDefinesThem) {
  const ProgramRun program = RunProgram({FW_FERROWICK, "--help"});
  ASSERT_EQ(program.exitCode, 0) << program.err;
  const std::string global = GlobalOptionsOfProgram(program.out);
  for (const char* option : {"-p,--port PATH", "--settings FILE", "--server-config FILE", "--trace FILE",
                             "--record FILE", "-q,--quiet", "-v,--verbose"}) {
    EXPECT_NE(global.find(option), std::string::npos) << option << "\n" << program.out;
  }
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    const ProgramRun run = RunProgram({FW_FERROWICK, command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Block(run.out + "\n", "Global options (before or after the command):"), global) << run.out;
  }
  // Without the upload the log still goes to the server: the help says so.
  const ProgramRun backup = RunProgram({FW_FERROWICK, "backup", "--help"});
  EXPECT_NE(Unwrapped(backup.out).find("the device log is still stored on the server"), std::string::npos)
      << backup.out;
}

TEST(CommandHelp, NamesTheProgramAndEachValueOnceAndFitsTheTerminal) {
  std::vector<std::vector<std::string>> helps = {{FW_FERROWICK, "--help"}};
  for (const std::string& command : kCommands) helps.push_back({FW_FERROWICK, command, "--help"});
  helps.push_back({FW_FERROWICK, "outbox", "send", "--help"});
  for (const auto& argv : helps) {
    SCOPED_TRACE(argv[1] + (argv.size() > 3 ? " " + argv[2] : std::string()));
    ProgramRunOptions narrow;
    narrow.environment = {{"COLUMNS", "60"}};
    const ProgramRun run = RunProgram(argv, narrow);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find(FW_FERROWICK), std::string::npos) << "the build path is no program name\n" << run.out;
    EXPECT_NE(run.out.find("Usage: ferrowick"), std::string::npos) << run.out;
    for (const std::string& line : Lines(run.out)) {
      EXPECT_LE(Columns(line), 60) << line;
      // CLI11's own value names and captured defaults ("TEXT=fk.ini",
      // "INT:INT in [1 - 255]=0") say less than ours and said it twice.
      for (const char* generic : {" TEXT", " INT", "=fk.ini", ":INT", ":DIR", ":FILE"}) {
        EXPECT_EQ(line.find(generic), std::string::npos) << line;
      }
    }
  }
  const ProgramRun readModule = RunProgram({FW_FERROWICK, "read-module", "--help"});
  EXPECT_NE(readModule.out.find("Usage: ferrowick read-module [OPTIONS] INDEX"), std::string::npos) << readModule.out;
  EXPECT_NE(readModule.out.find("  INDEX REQUIRED "), std::string::npos) << readModule.out;
}

TEST(CommandHelp, TheVersionNamesTheProgram) {
  const ProgramRun run = RunProgram({FW_FERROWICK, "--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string("ferrowick ") + kProgramVersion + " (build " +
                         std::to_string(kProgramBuild) + ")\n");
}

TEST(CommandHelp, AMisspeltCommandIsAnsweredWithTheCommandsAndTheClosest) {
  struct Case {
    std::vector<std::string> arguments;
    const char* suggested;  // nullptr: nothing is near enough
  };
  const std::vector<Case> cases = {
      {{"bakcup"}, "backup"},
      {{"updte"}, "update"},
      {{"--port", "/dev/ttyUSB0", "idnetify"}, "identify"},
      {{"-q", "--settings=x.ini", "doctr"}, "doctor"},
      {{"readlog", "--out", "x"}, "read-log"},
      {{"xyzzy"}, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments.back());
    std::vector<std::string> argv = {FW_FERROWICK};
    argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    if (test.suggested != nullptr) {
      EXPECT_NE(run.err.find(std::string("Meinten Sie „") + test.suggested + "“?"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("Meinten Sie"), std::string::npos) << run.err;
    }
    const auto listed = run.err.find("Befehle:");
    ASSERT_NE(listed, std::string::npos) << run.err;
    for (const std::string& command : kCommands) {
      EXPECT_NE(run.err.find(" " + command, listed), std::string::npos) << command << "\n" << run.err;
    }
  }
  // A command that is known keeps CLI11's own answer to what follows it.
  const ProgramRun wrongOption = RunProgram({FW_FERROWICK, "backup", "--no-such-option"});
  EXPECT_EQ(wrongOption.exitCode, 2);
  EXPECT_EQ(wrongOption.err.find("Unbekannter Befehl"), std::string::npos) << wrongOption.err;
}

}  // namespace
}  // namespace fw::test
