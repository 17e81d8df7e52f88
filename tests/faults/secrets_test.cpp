// No secret leaves the program: after a full run (the self-update check,
// Update with its firmware install, a memory backup with upload, and the
// self-update command) the trace files, stdout, stderr, the FTP server's
// own log and the simulator's transcript hold none of the three passwords
// nor the device password, in any of the forms it takes on its way.

#include "core/state.h"
#include "tests/faults/fault_fixture.h"

namespace fw::test {
namespace {

struct Secret {
  std::string what;
  std::string bytes;
};

std::vector<Secret> AllSecrets() {
  return {
      {"upload password", kUploadPassword},
      {"update password", kUpdatePassword},
      // The firmware account's password is the device password as the
      // identity record carries it: six bytes, shown as twelve hex digits.
      {"firmware account password", kDevicePassword},
      {"device password, lower-case hex", "a1a2a3a4a5a6"},
      {"device password bytes in a hex dump", "A1 A2 A3 A4 A5 A6"},
      {"device password bytes in a lower-case hex dump", "a1 a2 a3 a4 a5 a6"},
      {"device password bytes", "\xA1\xA2\xA3\xA4\xA5\xA6"},
  };
}

class Secrets : public FaultWorld {};

TEST_F(Secrets, NoPasswordInAnyOutputOfAFullRun) {
  // The update account offers this very build, so the check compares and
  // stops; the firmware account holds an image to install.
  ServerSetup setup;
  setup.updateFiles = {{std::to_string(kProgramBuild) + ".bin", "#!/bin/sh\n"}};
  StartFaultyServer(setup);
  SimProcess sim(FaultDevice());

  std::vector<std::pair<std::string, std::string>> outputs;  // name, text
  int traceNumber = 0;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"update"}, {"backup"}, {"self-update"}, {"server-check"}}) {
    const std::filesystem::path trace = m_work / ("trace-" + std::to_string(++traceNumber) + ".txt");
    const ProgramRun run = Run(sim, command, {"--trace", trace.string()});
    EXPECT_EQ(run.exitCode, 0) << command[0] << ":\n" << run.err;
    outputs.emplace_back(command[0] + " stdout", run.out);
    outputs.emplace_back(command[0] + " stderr", run.err);
    const std::string traceText = ReadWholeFile(trace);
    EXPECT_NE(traceText.find("PASS"), std::string::npos) << "the trace of " << command[0] << " shows no login";
    outputs.emplace_back(command[0] + " trace", traceText);
  }
  sim.Stop();
  // Proof that the run went where the secrets are used: the firmware
  // account logged in and its image reached the device, the backup was
  // uploaded.
  ASSERT_EQ(sim.StoredImages().size(), 1u);
  // The logs of both runs (one name when they fall in the same minute) and
  // the three modules.
  EXPECT_GE(FilesBelow(Uploads()).size(), 1u + 3u);
  const std::string serverLog = m_server->LogText();
  EXPECT_NE(serverLog.find("PASS"), std::string::npos) << "the server log shows no login";
  outputs.emplace_back("FTP server log", serverLog);
  outputs.emplace_back("fk-sim transcript", ReadWholeFile(sim.TranscriptPath()));

  for (const auto& [name, text] : outputs) {
    for (const Secret& secret : AllSecrets()) {
      EXPECT_EQ(text.find(secret.bytes), std::string::npos) << "the " << secret.what << " appears in the " << name;
    }
  }
}

}  // namespace
}  // namespace fw::test
