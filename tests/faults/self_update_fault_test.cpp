// A self-update that fails must leave the running program's file exactly
// as it was, runnable, with no temporary file beside it. The real ferrowick
// is copied into a folder of its own and updates itself from the test
// server with `ferrowick self-update`.

#include "server/self_update.h"
#include "tests/faults/fault_fixture.h"
#include "tests/support/immutable.h"
#include "tests/support/minisign_keys.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SelfUpdateFaults : public FaultWorld {
 protected:
  void SetUp() override {
    FaultWorld::SetUp();
    m_keys = MakeMinisignKeyPair(m_work / "publisher");
  }

  // The release 1411.bin, signed by the publisher: a program a little
  // larger than a few disk blocks.
  std::vector<FtpTestFile> Release() {
    const std::string program = "#!/bin/sh\necho build 1411\n# " + std::string(64 * 1024, 'p') + "\n";
    return SignedRelease(m_keys, m_work / "publisher", "1411.bin", program);
  }

  // A server whose update account offers the signed release.
  ServerSetup Signed() {
    ServerSetup setup;
    setup.updateFiles = Release();
    setup.updatePublicKey = m_keys.publicKeyLine;
    return setup;
  }

  // Copies ferrowick into `folder` as the installed program.
  void Install(const fs::path& folder) {
    m_program = folder / "ferrowick";
    fs::create_directories(folder);
    fs::copy_file(FW_FERROWICK, m_program, fs::copy_options::overwrite_existing);
    m_original = ReadWholeFile(m_program);
  }

  ProgramRun RunSelfUpdate() {
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    return RunProgram({m_program.string(), "--settings", m_settings.string(), "--server-config", m_config.string(),
                       "self-update"},
                      options);
  }

  void ExpectProgramUntouched() {
    EXPECT_TRUE(ReadWholeFile(m_program) == m_original) << "the program file changed";
    const ProgramRun version = RunProgram({m_program.string(), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("ferrowick ") + kProgramVersion + " (build " + std::to_string(kProgramBuild) + ")\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(NewProgramFile(m_program)))) << "new-program file left behind";
    EXPECT_FALSE(fs::exists(fs::symlink_status(OldProgramFile(m_program)))) << "old-program file left behind";
  }

  MinisignKeyPair m_keys;
  fs::path m_program;
  std::string m_original;
};

TEST_F(SelfUpdateFaults, AFailedSelfUpdateLeavesTheProgramAsItWas) {
  struct Case {
    const char* name;
    FtpFault fault;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"download broken off (426)", {FtpFaultMode::kAbort, FtpFaultDirection::kDownload, 20000, 0, {"1411.bin"}},
       "Programm-Update abgebrochen: Download von 1411.bin"},
      {"download cut short, 226 all the same",
       {FtpFaultMode::kTruncate, FtpFaultDirection::kDownload, 20000, 0, {"1411.bin"}},
       "Programm-Update abgebrochen: Download von 1411.bin"},
      {"signature cut short", {FtpFaultMode::kTruncate, FtpFaultDirection::kDownload, 100, 0, {"*.minisig"}},
       "Programm-Update abgebrochen"},
  };
  Install(m_work / "app");
  for (const auto& faultCase : cases) {
    SCOPED_TRACE(faultCase.name);
    ServerSetup setup = Signed();
    setup.fault = faultCase.fault;
    StartFaultyServer(setup);
    const ProgramRun run = RunSelfUpdate();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(faultCase.message), std::string::npos) << run.err;
    ExpectProgramUntouched();
    m_server.reset();
  }
}

// A stalled download must end with a message, not hang. The stall time-out
// comes from ferrowick.conf (2 s here; libcurl notices up to about five
// seconds later).
TEST_F(SelfUpdateFaults, AStalledDownloadTimesOut) {
  Install(m_work / "app");
  ServerSetup setup = Signed();
  setup.fault = {FtpFaultMode::kStall, FtpFaultDirection::kDownload, 20000, 0, {"1411.bin"}};
  setup.timeouts.stall = 2s;
  StartFaultyServer(setup);
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = RunSelfUpdate();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Programm-Update abgebrochen: Download von 1411.bin"), std::string::npos) << run.err;
  ExpectProgramUntouched();
}

TEST_F(SelfUpdateFaults, AFullDiskLeavesTheProgramAsItWas) {
  SmallDisk disk(m_work / "app", fs::file_size(FW_FERROWICK) + 256 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Error() << ")";
  Install(m_work / "app");
  disk.FillLeaving(16 * 1024);
  StartFaultyServer(Signed());
  const ProgramRun run = RunSelfUpdate();
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Programm-Update fehlgeschlagen, das Programm bleibt unverändert"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("kein Platz mehr auf dem Datenträger"), std::string::npos) << run.err;
  ExpectProgramUntouched();
}

TEST_F(SelfUpdateFaults, AProgramFolderThatCannotBeWrittenIsLeftAlone) {
  Install(m_work / "app");
  if (!MakeImmutable(m_work / "app")) GTEST_SKIP() << "the immutable attribute is not available here";
  StartFaultyServer(Signed());
  const ProgramRun run = RunSelfUpdate();
  ClearImmutable(m_work / "app");
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("keine Schreibrechte im Programmordner"), std::string::npos) << run.err;
  EXPECT_EQ(m_server->LogText().find("RETR 1411.bin"), std::string::npos) << "downloaded although it cannot be installed";
  ExpectProgramUntouched();
}

}  // namespace
}  // namespace fw::test
