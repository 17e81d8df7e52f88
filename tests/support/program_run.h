#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fw::test {

struct ProgramRun {
  int exitCode = -1;  // the exit status, or 128 + signal
  std::string out;    // stdout
  std::string err;    // stderr
};

// Which of the program's streams is a terminal (a pseudo-terminal 100
// columns wide, raw, so the bytes arrive as written). What the terminal got
// lands in `err`; a stream that is no terminal stays a pipe.
enum class TerminalStreams { kNone, kStandardError, kBoth };

struct ProgramRunOptions {
  std::filesystem::path workingDirectory;  // empty: the current one
  std::map<std::string, std::string> environment{};  // added to (or replacing in) the test's own
  std::chrono::milliseconds timeout{120000};        // then SIGKILL, exitCode 137
  TerminalStreams terminal = TerminalStreams::kNone;
};

// Runs `argv` (argv[0] is the program path) to its end, capturing stdout and
// stderr, with stdin from /dev/null.
ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramRunOptions& options = {});

}  // namespace fw::test
