#include <sys/stat.h>

#include "tests/operations/e2e_fixture.h"
#include "server/self_update.h"
#include "tests/support/minisign_keys.h"

namespace fw::test {
namespace {

// Update runs the self-update check before it touches the device. With a
// signed newer build on the server the running copy is replaced, the new
// program takes over the same command, and the device sees one update.
TEST_F(EndToEnd, UpdateInstallsANewerSignedProgramFirstAndGoesOn) {
  const std::filesystem::path programFolder = m_work / "program";
  std::filesystem::create_directories(programFolder);
  const std::filesystem::path program = programFolder / "ferrowick";
  // Stripped, as a release is: a debug build outgrows the 16 MiB transfer buffer.
  ASSERT_EQ(RunProgram({"/usr/bin/strip", "-o", program.string(), FW_FERROWICK}).exitCode, 0);
  ::chmod(program.c_str(), 0755);
  const std::string original = ReadWholeFile(program);
  if (original.size() + 64 > 16u * 1024u * 1024u) {
    GTEST_SKIP() << "this build of ferrowick (" << original.size()
                 << " bytes, e.g. with sanitizers) does not fit the 16 MiB transfer buffer";
  }

  // The "new build": the same program with a few bytes appended, which an
  // ELF file carries along unharmed, so the replacement can be told apart.
  const std::filesystem::path publisher = m_work / "publisher";
  std::filesystem::create_directories(publisher);
  const std::filesystem::path release = publisher / "1411.bin";
  std::ofstream(release, std::ios::binary) << original << "\nrelease 1411\n";
  const MinisignKeyPair keys = MakeMinisignKeyPair(publisher);
  const std::filesystem::path signature = SignWithMinisign(keys, release);

  FtpServerOptions options;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  options.accounts.push_back({kDeviceFolder, kDevicePassword, false, {}, {}, {}});
  options.accounts.push_back({kUpdateUser, kUpdatePassword, false,
                              {{"1411.bin", ReadWholeFile(release)}, {"1411.bin.minisig", ReadWholeFile(signature)}}, {}, {}});
  m_server = FtpServer::Start(std::move(options));
  WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, keys.publicKeyLine));

  SimProcess sim(DeviceConfig(261));
  const ProgramRun run = RunProgram(
      {program.string(), "--port", sim.PortPath(), "--server-config", m_config.string(), "update"},
      {.workingDirectory = m_work});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Programm upgedatet !!!"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(ReadWholeFile(program), ReadWholeFile(release));
  EXPECT_FALSE(std::filesystem::exists(NewProgramFile(program)));
  ASSERT_TRUE(sim.WaitForCommand("log-stored-0x71"));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "log", "log-stored-0x71"}));
}

}  // namespace
}  // namespace fw::test
