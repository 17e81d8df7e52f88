// fk-sim's injected faults, each seen from a raw host on the real pty.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace fw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using std::chrono::milliseconds;

// How long a test listens to make sure nothing more comes. The simulator
// writes its fault line before it would answer, so waiting for that line
// first keeps this short.
constexpr milliseconds kQuiet{150};

Bytes Wire(int number, const Bytes& data, Bytes trailer = {0x00, 0x00}) {
  Bytes wire = {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
  wire.insert(wire.end(), data.begin(), data.end());
  const unsigned sum = std::accumulate(data.begin(), data.end(), 0u);
  wire.push_back(static_cast<std::uint8_t>(sum >> 16));
  wire.push_back(static_cast<std::uint8_t>(sum >> 8));
  wire.push_back(static_cast<std::uint8_t>(sum));
  wire.insert(wire.end(), trailer.begin(), trailer.end());
  return wire;
}

// The header of an image of `length` framed bytes named "f".
Bytes Header(std::size_t length) {
  Bytes header = {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length), 'f'};
  header.resize(24, 0);
  header.insert(header.end(), {1, 1, 46, 0, 0, 0});
  return header;
}

// Starts a write of a 3006-byte image (blocks 0, 1, 2 and final 4) up to the blocks.
void BeginWrite(RawPort& port) {
  port.SendCommand(0x55);
  ASSERT_EQ(port.Read(1), Bytes{0xAA});
  port.Write(Header(3006));
  ASSERT_EQ(port.Read(1), Bytes{0xA0});
}

TEST(SimFaults, SilentCommandGetsNoAnswerOnlyOnTheChosenOccurrence) {
  SimProcess sim(json::parse(R"({"faults": [{"command": "identify", "action": "silent", "occurrence": 1}]})"));
  RawPort port(sim.PortPath());
  port.SendCommand(0x30);
  ASSERT_TRUE(sim.WaitForEvent("fault"));
  EXPECT_TRUE(port.Read(1, kQuiet).empty());
  port.SendCommand(0x30);
  EXPECT_EQ(port.Read(23).size(), 23u) << "the second identify is answered";
  EXPECT_TRUE(sim.WaitFor([&](const auto&) { return sim.CommandByteCount(0x30) == 10; }));
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "identify"}))
      << "the silent command's repetitions were swallowed, not served";
}

TEST(SimFaults, WrongReplyCodeEndsTheExchange) {
  struct Case {
    const char* command;
    std::uint8_t code;
  };
  for (const Case& c : {Case{"identify", 0x30}, Case{"log", 0x95}, Case{"module", 0x90}, Case{"write-image", 0x55}}) {
    SCOPED_TRACE(c.command);
    SimProcess sim(json{{"log", {{"text", "abc"}}},
                        {"faults", {{{"command", c.command}, {"action", "reply"}, {"byte", "0x00"}, {"occurrence", 1}}}}});
    RawPort port(sim.PortPath());
    port.SendCommand(c.code);
    EXPECT_EQ(port.Read(1), Bytes{0x00});
    ASSERT_TRUE(sim.WaitForCommand(c.command));
    EXPECT_TRUE(port.Read(1, kQuiet).empty());
    port.SendCommand(0x95);
    EXPECT_EQ(port.Read(7), (Bytes{0x6A, 0, 0, 3, 'a', 'b', 'c'})) << "the device is ready for the next command";
  }
}

TEST(SimFaults, SilentFromByteStopsInTheMiddleOfTheTransfer) {
  struct Case {
    const char* command;
    std::uint8_t code;
    std::size_t bytesBeforeSilence;  // reply code and length bytes, then 10 payload bytes
    const char* doneEvent;           // written once the partial answer is out
  };
  for (const Case& c : {Case{"identify", 0x30, 1 + 10, "identity"}, Case{"log", 0x95, 4 + 10, "log"},
                        Case{"module", 0x90, 3 + 10, "module"}}) {
    SCOPED_TRACE(c.command);
    SimProcess sim(json{{"log", {{"size", 500}}},
                        {"modules", {{{"name", "M"}, {"data", {{"size", 500}}}}}},
                        {"faults", {{{"command", c.command}, {"action", "silent_from_byte"}, {"at", 10}}}}});
    RawPort port(sim.PortPath());
    port.SendCommand(c.code);
    if (c.code == 0x90) {
      ASSERT_EQ(port.Read(1), Bytes{0x6F});
      port.Write({1});
    }
    EXPECT_EQ(port.Read(c.bytesBeforeSilence).size(), c.bytesBeforeSilence);
    ASSERT_TRUE(sim.WaitForEvent(c.doneEvent));
    EXPECT_TRUE(port.Read(1, kQuiet).empty());
    port.SendCommand(0x30);
    EXPECT_EQ(port.Read(23, milliseconds(1000)).size(), c.code == 0x30 ? 11u : 23u) << "ready for the next command";
  }
}

TEST(SimFaults, StallAtByteHoldsTheLogAndThenSendsTheRest) {
  SimProcess sim(json::parse(R"({"log": {"size": 3000},
      "faults": [{"command": "log", "action": "stall_at_byte", "at": 1000, "ms": 1500}]})"));
  RawPort port(sim.PortPath());
  port.SendCommand(0x95);
  // 0x6A, the length of the whole log, the first 1000 bytes, then a gap.
  Bytes received = port.Read(4 + 1000);
  ASSERT_EQ(received.size(), 1004u);
  EXPECT_EQ(Bytes(received.begin(), received.begin() + 4), (Bytes{0x6A, 0x00, 0x0B, 0xB8}));
  EXPECT_TRUE(port.Read(1, kQuiet).empty()) << "the device stalls";
  // The rest follows unasked, as the device recovers.
  const Bytes rest = port.Read(2000, milliseconds(5000));
  ASSERT_EQ(rest.size(), 2000u);
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_EQ(Bytes(received.begin() + 4, received.end()), SimGeneratedBytes(3000));
  EXPECT_TRUE(sim.WaitForEvent("log"));
  EXPECT_EQ(sim.Events("log").front()["sent"], 3000);
  EXPECT_EQ(sim.Events("fault").front()["ms"], 1500);
}

TEST(SimFaults, ModuleFaultCanBeLimitedToOneIndex) {
  SimProcess sim(json::parse(R"({
    "modules": [{"name": "A", "data": {"size": 100}}, {"name": "B", "data": {"size": 100}}],
    "faults": [{"command": "module", "action": "silent_from_byte", "at": 20, "index": 2}]
  })"));
  RawPort port(sim.PortPath());
  for (std::uint8_t index : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(index));
    port.SendCommand(0x90);
    ASSERT_EQ(port.Read(1), Bytes{0x6F});
    port.Write({index});
    const std::size_t expected = index == 1 ? 3 + 116 : 3 + 20;
    EXPECT_EQ(port.Read(expected).size(), expected);
    ASSERT_TRUE(sim.WaitFor([&](const auto&) { return sim.Events("module").size() == index; }));
    EXPECT_TRUE(port.Read(1, kQuiet).empty());
  }
}

TEST(SimFaults, BlockAnswerOnceThenAccepted) {
  SimProcess sim(json::parse(
      R"({"faults": [{"command": "write-image", "action": "block_answer", "block": 1, "byte": "0x3F", "times": 1}]})"));
  RawPort port(sim.PortPath());
  BeginWrite(port);
  const Bytes data(1000, 0xAB);
  port.Write(Wire(0, data));
  EXPECT_EQ(port.Read(1), Bytes{0x50});
  port.Write(Wire(1, data));
  EXPECT_EQ(port.Read(1), Bytes{0x3F}) << "the injected answer";
  port.Write(Wire(1, data));
  EXPECT_EQ(port.Read(1), Bytes{0x50}) << "only once";
  port.Write(Wire(2, data));
  EXPECT_EQ(port.Read(1), Bytes{0x50});
  port.Write(Wire(4, {}));
  EXPECT_EQ(port.Read(1), Bytes{0x50});
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  EXPECT_EQ(sim.StoredImages().at(0).sidecar["blocks"], json({0, 1, 1, 2, 4}));
}

TEST(SimFaults, BlockAnswerZeroAbandonsTheWrite) {
  SimProcess sim(json::parse(
      R"({"faults": [{"command": "write-image", "action": "block_answer", "block": 0, "byte": 0, "times": "always"}]})"));
  RawPort port(sim.PortPath());
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    BeginWrite(port);
    port.Write(Wire(0, Bytes(1000, 1)));
    EXPECT_EQ(port.Read(1), Bytes{0x00});
  }
  EXPECT_TRUE(sim.WaitFor([&](const auto&) { return sim.Events("abandoned").size() == 2; }));
  EXPECT_TRUE(sim.StoredImages().empty());
}

TEST(SimFaults, BlockSilentLeavesTheBlockUnansweredAndTheDeviceReady) {
  SimProcess sim(json::parse(R"({"faults": [{"command": "write-image", "action": "block_silent", "block": 0}]})"));
  RawPort port(sim.PortPath());
  BeginWrite(port);
  port.Write(Wire(0, Bytes(1000, 1)));
  ASSERT_TRUE(sim.WaitForEvent("abandoned"));
  EXPECT_TRUE(port.Read(1, kQuiet).empty());
  port.SendCommand(0x30);
  EXPECT_EQ(port.Read(23).size(), 23u);
}

TEST(SimFaults, HeaderAnswerFaultOnTheFirstWriteOnly) {
  SimProcess sim(json::parse(
      R"({"faults": [{"command": "write-image", "action": "header_answer", "byte": "0x11", "occurrence": 1}]})"));
  RawPort port(sim.PortPath());
  port.SendCommand(0x55);
  ASSERT_EQ(port.Read(1), Bytes{0xAA});
  port.Write(Header(3006));
  EXPECT_EQ(port.Read(1), Bytes{0x11});
  BeginWrite(port);
}

TEST(SimFaults, HangUpClosesTheLineAndEndsTheSimulator) {
  struct Case {
    json fault;
    std::size_t bytesBeforeHangUp;
  };
  const std::vector<Case> cases = {
      {{{"command", "log"}, {"action", "hangup_at_byte"}, {"at", 300}}, 304},  // reply, length, 300 log bytes
      {{{"command", "log"}, {"action", "hangup"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    SimProcess sim(json{{"log", {{"size", 1000}}}, {"faults", {c.fault}}});
    RawPort port(sim.PortPath());
    port.SendCommand(0x95);
    EXPECT_EQ(port.Read(1004).size(), c.bytesBeforeHangUp);
    EXPECT_TRUE(port.HungUp());
    EXPECT_EQ(sim.WaitForExit(), 0);
    ASSERT_EQ(sim.Events("hangup").size(), 1u);
    EXPECT_EQ(sim.Events("hangup")[0]["at"], c.bytesBeforeHangUp == 0 ? 0 : 300);
    EXPECT_EQ(sim.Events("stop").at(0)["reason"], "hangup");
  }
}

TEST(SimFaults, HangUpMidImageAfterTheGivenByte) {
  SimProcess sim(json::parse(R"({"faults": [{"command": "write-image", "action": "hangup_at_byte", "at": 1500}]})"));
  RawPort port(sim.PortPath());
  BeginWrite(port);
  port.Write(Wire(0, Bytes(1000, 1)));
  EXPECT_EQ(port.Read(1), Bytes{0x50});
  port.Write(Wire(1, Bytes(1000, 1)));
  EXPECT_TRUE(port.Read(1).empty());
  EXPECT_TRUE(port.HungUp());
  EXPECT_EQ(sim.WaitForExit(), 0);
  EXPECT_EQ(sim.Events("hangup").at(0)["at"], 1500);
}

TEST(SimPacing, SendsNoFasterThanTheLineRate) {
  // 576 bytes at 57600 baud are 100 ms of line time; only the lower bound is
  // checked, the real rate belongs to the benchmarks.
  SimProcess sim(json::parse(R"({"log": {"size": 572}, "pace_baud": 57600})"));
  RawPort port(sim.PortPath());
  const auto start = std::chrono::steady_clock::now();
  port.SendCommand(0x95);
  EXPECT_EQ(port.Read(576).size(), 576u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(99));
}

}  // namespace
}  // namespace fw::test
