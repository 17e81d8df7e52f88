// The quiet-line wait against fk-sim paced at the line rate: the real
// `ferrowick` starts a session while the device is still sending what an
// earlier host left unread.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// fk-sim at the line rate, so that transfers take as long as on the cable.
test::SimProcessOptions Paced() {
  test::SimProcessOptions options;
  options.extraArguments = {"--pace-baud", "57600"};
  return options;
}

test::ProgramRunOptions InFolder(const std::filesystem::path& folder) {
  test::ProgramRunOptions options;
  options.workingDirectory = folder;
  return options;
}

class QuietLineSim : public ::testing::Test {
 protected:
  test::ProgramRun Identify(const test::SimProcess& sim) {
    return test::RunProgram({FW_FERROWICK, "--port", sim.PortPath(), "identify"}, InFolder(m_work));
  }

  test::ScratchFolder m_scratch{"fk-quiet", test::ScratchKept::kWhenTheTestFailed};
  const fs::path m_work = m_scratch.Path();
};

// The earlier host asked for a module of about one second at 57600 baud,
// took its first bytes and went away (killed). Without the wait the
// identification reads module data and ends with "FK-Communication Error".
TEST_F(QuietLineSim, IdentifyWorksWhileTheDeviceStillSendsAModule) {
  const json config = {{"identity", {{"device_number", "12 34 56 78 9A"}}},
                       {"modules", json::array({{{"name", "Gross"}, {"size_code", 130}, {"data", {{"size", 6000}}}}})}};
  test::SimProcess sim(config, Paced());
  {
    test::RawPort earlier(sim.PortPath());
    earlier.SendCommand(0x90);
    ASSERT_EQ(earlier.Read(1), std::vector<std::uint8_t>{0x6F});
    earlier.Write({0x01});
    ASSERT_EQ(earlier.Read(3 + 100).size(), 103u);
  }
  const test::ProgramRun run = Identify(sim);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("123456789A"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Bytes einer abgebrochenen Übertragung vor dem Sitzungsbeginn verworfen"), std::string::npos)
      << run.err;
  ASSERT_TRUE(sim.WaitForCommand("identify"));
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"module", "identify"}));
  // The identify came only after the whole module (16-byte header and
  // 6000 data bytes) had gone out.
  const auto modules = sim.Events("module");
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0]["sent"], 6016);
}

// A device that never falls silent gets nothing at all: after about ten
// seconds the user is told, and fk-sim received no byte meanwhile.
TEST_F(QuietLineSim, DeviceThatNeverStopsIsReportedAndGetsNoCommand) {
  const json config = {{"faults", json::array({{{"command", "identify"}, {"occurrence", 1}, {"action", "endless"}}})}};
  test::SimProcess sim(config, Paced());
  {
    test::RawPort earlier(sim.PortPath());
    earlier.SendCommand(0x30);
    ASSERT_EQ(earlier.Read(1), std::vector<std::uint8_t>{0xCF});
  }
  const test::ProgramRun run = Identify(sim);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Das Gerät sendet noch Daten einer abgebrochenen Übertragung"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("FK-Communication Error"), std::string::npos) << run.err;
  sim.Stop();
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{"identify"});
  const auto endless = sim.Events("endless");
  ASSERT_EQ(endless.size(), 1u);
  EXPECT_EQ(endless[0]["received"], 0) << endless[0].dump();
  EXPECT_GT(endless[0]["sent"].get<long long>(), 10000);  // about 5760 bytes a second, for ten seconds
}

}  // namespace
}  // namespace fw
