// `ports --json`: the ports as a script reads them, every line valid against
// the event schema, and what an adapter says of itself kept as data.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/json_feedback.h"
#include "tests/support/files.h"
#include "tests/support/json_schema_check.h"
#include "tests/support/program_run.h"

namespace fw::test {
namespace {

TEST(PortsCommand, JsonListsEveryPortWithItsUsbFactsAndMatchesTheSchema) {
  ScratchFolder work("fk-ports", ScratchKept::kWhenTheTestFailed);
  const std::vector<SerialPortInfo> ports = {
      {"/dev/ttyUSB0", "FTDI FT232R USB UART, serial A10K3ZQ1", "/dev/serial/by-id/usb-FTDI_FT232R_A10K3ZQ1-if00-port0",
       "FTDI", "FT232R USB UART", "A10K3ZQ1"},
      // A port that is no USB adapter has no maker to name.
      {"/dev/ttyS0", "ttyS0", "", "", "", ""},
      // An adapter's strings come from its EEPROM: escape sequences stay data.
      {"/dev/ttyACM0", "Evil\x1b[2J", "", "Evil\x1b[2J", "Modem", "1\xe2\x80\xae"},
  };
  const nlohmann::json facts = PortsFacts(ports);
  const nlohmann::json result = {{"event", "result"}, {"ok", true}, {"exit", 0}, {"ports", facts["ports"]}};
  EXPECT_EQ(JsonEventSchemaProblems(work.Path(), result.dump() + "\n"), "");

  ASSERT_EQ(facts["ports"].size(), 3u);
  const nlohmann::json& usb = facts["ports"][0];
  EXPECT_EQ(usb["port"], "/dev/ttyUSB0");
  EXPECT_EQ(usb["stableName"], "/dev/serial/by-id/usb-FTDI_FT232R_A10K3ZQ1-if00-port0");
  EXPECT_EQ(usb["usbManufacturer"], "FTDI");
  EXPECT_EQ(usb["usbProduct"], "FT232R USB UART");
  EXPECT_EQ(usb["usbSerial"], "A10K3ZQ1");
  EXPECT_EQ(usb["description"], "FTDI FT232R USB UART, serial A10K3ZQ1");
  EXPECT_EQ(facts["ports"][1]["usbManufacturer"], "");
  EXPECT_EQ(facts["ports"][2]["usbManufacturer"], "Evil\\x1b[2J");
  EXPECT_EQ(facts["ports"][2]["usbSerial"], "1\\u202e");

  // A port without a name is no port: the schema refuses it.
  const nlohmann::json nameless = {{"event", "result"}, {"ok", true}, {"exit", 0},
                                   {"ports", PortsFacts({{"", "", "", "", "", ""}})["ports"]}};
  EXPECT_NE(JsonEventSchemaProblems(work.Path(), nameless.dump() + "\n"), "");
}

TEST(PortsCommand, TheProgramWritesAStartAndAResultEvent) {
  ScratchFolder work("fk-ports", ScratchKept::kWhenTheTestFailed);
  ProgramRunOptions options;
  options.workingDirectory = work.Path();
  const ProgramRun run = RunProgram({FW_FERROWICK, "ports", "--json"}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(JsonEventSchemaProblems(work.Path(), run.out), "") << run.out;
  std::vector<nlohmann::json> events;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 2u) << run.out;
  EXPECT_EQ(events[0]["command"], "ports");
  EXPECT_EQ(events[1]["event"], "result");
  EXPECT_TRUE(events[1]["ports"].is_array());
  // Listing the ports reads no settings and makes none.
  EXPECT_FALSE(std::filesystem::exists(work.Path() / "fk.ini"));
}

}  // namespace
}  // namespace fw::test
