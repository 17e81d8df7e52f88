/*
 * Runs the command line program as a separate process against a simulated device and compares
 * three things: its exit code, the files it leaves, and what the simulator recorded. The fixture
 * gives each test its own working folder, and Run adds the program and the simulator's port in
 * front of the arguments.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"

namespace fw::test {
namespace {

// A file that cannot be opened gives an empty vector, so a missing output shows up as a failed
// comparison.
std::vector<std::uint8_t> Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The service commands, each against fk-sim on a pseudo-terminal: they open
// the port, identify the device, run their one command and close the port
// without an end code.
class ServiceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart; leftovers under the same name
    // are removed first.
    m_work = std::filesystem::temp_directory_path() / ("fk-svc-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_work);
    std::filesystem::create_directories(m_work);
  }
  void TearDown() override { std::filesystem::remove_all(m_work); }

  ProgramRun Run(const SimProcess& sim, std::vector<std::string> arguments,
                 std::map<std::string, std::string> environment = {}) {
    arguments.insert(arguments.begin(), {FW_FERROWICK, "--port", sim.PortPath()});
    return RunProgram(arguments, {.workingDirectory = m_work, .environment = std::move(environment)});
  }

  std::filesystem::path m_work;
};

// The second module's name contains a '/', which cannot stand in a file name: module 2, "a/b", is
// stored as 2_a_b.bin.
const nlohmann::json kDevice = {
    {"log", {{"size", 3000}}},
    {"modules", {{{"name", "Config"}, {"data", {{"size", 64}}}}, {{"name", "a/b"}, {"data", {{"size", 300}}}}}}};

TEST_F(ServiceCommands, ReadLogWritesTheWholeLog) {
  SimProcess sim(kDevice);
  const ProgramRun run = Run(sim, {"read-log", "--out", "log.bin"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Slurp(m_work / "log.bin"), SimGeneratedBytes(3000));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "log"}));
}

TEST_F(ServiceCommands, ReadModuleStoresABackupFileOnceOnly) {
  SimProcess sim(kDevice);
  const ProgramRun run = Run(sim, {"read-module", "2", "--out-dir", m_work.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Slurp(m_work / "2_a_b.bin"), SimGeneratedBytes(300));
  // A second read never overwrites the first file.
  std::ofstream(m_work / "1_Config.bin") << "keep";
  const ProgramRun again = Run(sim, {"read-module", "1", "--out-dir", m_work.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("1_Config.bin"), std::string::npos) << again.err;
  EXPECT_EQ(Slurp(m_work / "1_Config.bin"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(ServiceCommands, WriteImageSendsAFramedFileUnchanged) {
  // The values i * 7 wrap at 256, so they repeat only after 256 bytes and a lost or shifted block
  // would show.
  std::vector<std::uint8_t> framed(3508);
  for (std::size_t i = 0; i < framed.size(); ++i) framed[i] = static_cast<std::uint8_t>(i * 7);
  std::ofstream(m_work / "fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
  SimProcess sim(kDevice);
  // On 7 March this zone is still on winter time, an hour ahead of UTC. The stored hour must be 14
  // as typed, not 13, and the year is counted from 1980: 2009 gives 29.
  const ProgramRun run = Run(sim, {"write-image", "fw.bin", "--name", "FW_3508", "--time", "2009-03-07T14:05:09"},
                             {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  const SimStoredImage stored = sim.StoredImages().at(0);
  EXPECT_EQ(stored.framed, framed);
  EXPECT_EQ(stored.sidecar["name"], "FW_3508");
  EXPECT_EQ(stored.sidecar["day"], 7);
  EXPECT_EQ(stored.sidecar["month"], 3);
  EXPECT_EQ(stored.sidecar["year_since_1980"], 29);
  EXPECT_EQ(stored.sidecar["hour"], 14);
  EXPECT_EQ(stored.sidecar["minute"], 5);
  EXPECT_EQ(stored.sidecar["second"], 9);
  sim.Stop();
  // rfind with position 0 matches only at the start of the text, so this rejects just the commands
  // that begin with "end-".
  for (const auto& command : sim.Commands()) EXPECT_NE(command.rfind("end-", 0), 0u) << command;
}

}  // namespace
}  // namespace fw::test
