#include "device/com_port_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fw {
namespace {

TEST(ComPortName, DevicePathAndNumber) {
  struct Case {
    std::string name;
    std::string devicePath;  // what CreateFileW is given
    std::optional<int> number;
  };
  const std::vector<Case> cases = {
      {"COM1", "\\\\.\\COM1", 1},
      {"COM9", "\\\\.\\COM9", 9},
      // From COM10 on the plain name opens nothing on Windows.
      {"COM10", "\\\\.\\COM10", 10},
      {"com255", "\\\\.\\com255", 255},
      {"Com42", "\\\\.\\Com42", 42},
      // Not COM names: passed on as they are.
      {"COM256", "COM256", std::nullopt},
      {"COM0", "COM0", std::nullopt},
      {"COM01", "COM01", std::nullopt},
      {"COM", "COM", std::nullopt},
      {"COM1 ", "COM1 ", std::nullopt},
      {"COM1X", "COM1X", std::nullopt},
      {"LPT1", "LPT1", std::nullopt},
      {"\\\\.\\COM3", "\\\\.\\COM3", std::nullopt},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Win32DevicePath(c.name), c.devicePath);
    EXPECT_EQ(ComPortNumber(c.name), c.number);
  }
}

}  // namespace
}  // namespace fw
