// The station under Wine: ferrowick.com backs up two devices at once, each
// on a COM port of its own that the prefix maps to an fk-sim pseudo-
// terminal, both uploading to one server account. Each device's modules
// must land in its own folders, locally and on the server, with its own
// bytes: two runs in one Windows process share no buffer and no port.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/windows/wine_program.h"

namespace fw::test {
namespace {

// Two devices, told apart by their numbers and by the sizes of their
// modules, so that one device's bytes in the other's folder show.
nlohmann::json StationDevice(const std::string& number, std::size_t firstBytes, std::size_t secondBytes) {
  nlohmann::json config = DeviceConfig(nlohmann::json::array(
      {{{"name", "Config"}, {"data", {{"size", firstBytes}}}}, {{"name", "Zaehler"}, {"data", {{"size", secondBytes}}}}}));
  config["identity"]["device_number"] = number;
  return config;
}

class WindowsStation : public WindowsProgram {
 protected:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(m_secondComLink, ignored);
    WindowsProgram::TearDown();
  }

  // A second COM number, away from the first, for the second device.
  void MapSecondPortTo(const SimProcess& sim) {
    m_secondComName = "COM" + std::to_string(100 + (::getpid() + 75) % 150);
    m_secondComLink = std::filesystem::path(kWinePrefix) / "dosdevices" / ("com" + m_secondComName.substr(3));
    std::filesystem::remove(m_secondComLink);
    std::filesystem::create_symlink(sim.PortPath(), m_secondComLink);
  }

  std::string m_secondComName;
  std::filesystem::path m_secondComLink;
};

TEST_F(WindowsStation, BacksUpTwoDevicesOnTwoComPortsAtOnce) {
  StartServer();
  struct Device {
    const char* number;
    const char* folder;
    std::size_t firstBytes;
    std::size_t secondBytes;
  };
  const Device devices[] = {{"12 34 56 78 C1", "12345678C1", 64, 5000}, {"12 34 56 78 C2", "12345678C2", 300, 2100}};
  SimProcess first(StationDevice(devices[0].number, devices[0].firstBytes, devices[0].secondBytes));
  SimProcess second(StationDevice(devices[1].number, devices[1].firstBytes, devices[1].secondBytes));
  MapPortTo(first);
  MapSecondPortTo(second);
  WriteSettings(m_comName);

  const ProgramRun run = Run(kConsoleProgram, {"station", "backup", m_comName, m_secondComName});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  first.Stop();
  second.Stop();
  for (const SimProcess* sim : {&first, &second}) {
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"identify", "log", "identify", "module", "module", "end-0xA0"}));
  }

  for (const Device& device : devices) {
    SCOPED_TRACE(device.folder);
    const auto stamps = SubFolders(m_work / "bak" / "FK1" / device.folder);
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(FileNames(stamps[0]), (std::set<std::string>{"1_Config.bin", "2_Zaehler.bin"}));
    const std::filesystem::path remote = m_server->Home(kUploadUser) / device.folder / stamps[0].filename();
    for (const std::filesystem::path& folder : {stamps[0], remote}) {
      SCOPED_TRACE(folder.string());
      EXPECT_EQ(ReadWholeFile(folder / "1_Config.bin"), SimGeneratedString(device.firstBytes));
      EXPECT_EQ(ReadWholeFile(folder / "2_Zaehler.bin"), SimGeneratedString(device.secondBytes));
    }
    EXPECT_EQ(FileNames(m_server->Home(kUploadUser) / device.folder / "logit").size(), 1u);
  }
}

}  // namespace
}  // namespace fw::test
