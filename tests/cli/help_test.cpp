// Every command's --help names the global options, since they may follow the
// command and a user reads only the help of the command at hand.

#include <gtest/gtest.h>

#include "tests/support/program_run.h"

namespace fw::test {
namespace {

TEST(CommandHelp, ShowsTheGlobalOptions) {
  for (const char* command : {"ports", "identify", "update", "backup", "write", "read-log", "read-module",
                              "write-image", "self-update", "server-check", "history"}) {
    SCOPED_TRACE(command);
    const ProgramRun run = RunProgram({FW_FERROWICK, command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* option : {"--port", "--settings", "--server-config", "--trace"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option << "\n" << run.out;
    }
  }
  // Without the upload the log still goes to the server: the help says so.
  const ProgramRun backup = RunProgram({FW_FERROWICK, "backup", "--help"});
  EXPECT_NE(backup.out.find("the device log is still stored on the server"), std::string::npos) << backup.out;
}

}  // namespace
}  // namespace fw::test
