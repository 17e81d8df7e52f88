// `ferrowick update` against fk-sim and a server that misreports its files:
// a firmware image reaches the device only when it is whole, and names with
// control characters are passed over without reaching the terminal.

#include <algorithm>

#include "tests/operations/e2e_fixture.h"

namespace fw::test {
namespace {

using Commands = std::vector<std::string>;

std::string FramedFirmware(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 29 + seed) & 0xFF);
  return bytes;
}

class LyingServer : public EndToEnd {
 protected:
  // The scripted server with `script`, holding `firmware` in the device's account.
  void StartScriptedServer(std::vector<FtpTestFile> firmware, FtpScript script) {
    FtpServerOptions options;
    options.program = FtpServerProgram::kScripted;
    options.script = std::move(script);
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kDeviceFolder, kDevicePassword, false, std::move(firmware), {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
    m_server = FtpServer::Start(std::move(options));
    WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()));
  }
};

TEST_F(LyingServer, AnImageThatDoesNotArriveWholeIsNeverSent) {
  struct Case {
    const char* label;
    FtpScript script;
  };
  std::vector<Case> cases(3);
  // Nothing but the listing's size can tell: the server has no SIZE and
  // ends the data connection early with 226.
  cases[0].label = "no SIZE, 226 after 1000 bytes";
  cases[0].script.refused = {"SIZE"};
  cases[0].script.truncateAfter = {{"fw.bin", 1000}};
  // libcurl on its own would stop reading at this SIZE.
  cases[1].label = "SIZE understates the file";
  cases[1].script.sizeLies = {{"fw.bin", -500}};
  cases[2].label = "the file grows while it is read";
  cases[2].script.growBy = {{"fw.bin", 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartScriptedServer({{"fw.bin", FramedFirmware(3006, 4)}}, c.script);
    SimProcess sim(DeviceConfig(262));
    const ProgramRun run = Ferrowick(sim, {"update"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Firmware-Download unvollständig: fw.bin"), std::string::npos) << run.err;
    sim.Stop();
    const Commands commands = sim.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "write-image"), 0) << ::testing::PrintToString(commands);
    EXPECT_TRUE(sim.StoredImages().empty());
    m_server.reset();
  }
}

TEST_F(LyingServer, NamesWithControlCharactersArePassedOverAndNeverShown) {
  const std::string image = FramedFirmware(1500, 8);
  const std::vector<std::string> odd = {"a_esc\x1b]0;owned\x07.bin", "b_bel\x07.bin", "c_del\x7f.bin",
                                        "d_cr\rname.bin"};
  std::vector<FtpTestFile> firmware;
  for (const auto& name : odd) firmware.push_back({name, FramedFirmware(1200, 1)});
  firmware.push_back({"e_ok.bin", image});
  FtpScript script;
  script.listOrder = odd;
  script.listOrder.push_back("e_ok.bin");
  StartScriptedServer(std::move(firmware), script);
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim.WaitForCommand("end-0xB0"));
  sim.Stop();
  // Only the plain name reached the device; the connection outlived the others.
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "log-stored-0x71", "write-image", "end-0xB0"}));
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(std::string(images[0].framed.begin(), images[0].framed.end()), image);
  EXPECT_EQ(images[0].sidecar["name"], "e_ok.bin");
  for (const std::string* stream : {&run.out, &run.err}) {
    EXPECT_EQ(stream->find_first_of("\x1b\x07\x7f"), std::string::npos) << ::testing::PrintToString(*stream);
  }
  EXPECT_EQ(m_server->LogText().find("RETR a_esc"), std::string::npos);
}

}  // namespace
}  // namespace fw::test
