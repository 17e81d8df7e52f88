#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "device/device_commands.h"
#include "tests/support/scripted_link.h"

namespace fw {
namespace {

using test::Bytes;
using test::FakeSerialPort;

const Bytes kReadLogCommand = {0x95, 0x95, 0x95, 0x95, 0x95};

Bytes LogBytes(std::size_t length) {
  Bytes log(length);
  for (std::size_t i = 0; i < length; ++i) log[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
  return log;
}

// 0x6A, the 24-bit length (most significant byte first), then `sent` of the
// log's bytes (fewer than `length` when the device stops).
Bytes LogReply(std::size_t length, const Bytes& sent) {
  Bytes reply(4 + sent.size());
  reply[0] = 0x6A;
  reply[1] = static_cast<std::uint8_t>(length >> 16);
  reply[2] = static_cast<std::uint8_t>(length >> 8);
  reply[3] = static_cast<std::uint8_t>(length);
  std::copy(sent.begin(), sent.end(), reply.begin() + 4);
  return reply;
}

class ReadLogTest : public test::ScriptedLinkTest {
 protected:
  void SetUp() override {
    ScriptedLinkTest::SetUp();
    // A log of an earlier read, which must never pass for the new one.
    std::memset(buffers.Transfer().data(), 'x', 1234);
  }
};

TEST_F(ReadLogTest, ReadsTheAnnouncedBytesIntoTheTransferBuffer) {
  const Bytes log = LogBytes(70000);
  port.SetChunkLimit(100);
  port.Script({FakeSerialPort::Expect(kReadLogCommand, LogReply(log.size(), log), "log of 70000 bytes")});

  auto read = ReadDeviceLog(link, buffers.Transfer());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, LogRead::kRead);

  ASSERT_EQ(read->bytes.size(), 70000u);
  EXPECT_EQ(read->bytes.data(), buffers.Transfer().data());
  EXPECT_TRUE(std::equal(log.begin(), log.end(), read->bytes.begin()));
  EXPECT_EQ(port.Events()[1], "purge");
  EXPECT_EQ(clock.Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
  // The whole length as the range (no 16-bit wrap), the last position the
  // end, then the bar cleared; 700 reads in no time give no flood.
  EXPECT_EQ(feedback.Ranges(), std::vector<std::uint64_t>{70000});
  const auto positions = feedback.Positions();
  ASSERT_GE(positions.size(), 2u);
  EXPECT_EQ(positions[positions.size() - 2], 70000u);
  EXPECT_EQ(positions.back(), 0u);
  EXPECT_LE(positions.size(), 4u);
  EXPECT_TRUE(feedback.Messages().empty());
}

TEST_F(ReadLogTest, LogOfLengthZeroReadsNothingAndStillPauses) {
  port.Script({FakeSerialPort::Expect(kReadLogCommand, {0x6A, 0x00, 0x00, 0x00})});

  const auto read = ReadDeviceLog(link, buffers.Transfer());
  ASSERT_TRUE(read);

  EXPECT_EQ(read->kind, LogRead::kRead);
  EXPECT_TRUE(read->bytes.empty());
  EXPECT_EQ(port.TimeoutCount(), 0);
  EXPECT_EQ(clock.Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

TEST_F(ReadLogTest, DeviceWithoutALogHasAnEmptyLogNeverTheLastOne) {
  struct Case {
    const char* what;
    Bytes reply;
  };
  const std::vector<Case> cases = {
      {"no answer", {}},
      {"0x00 instead of 0x6A", {0x00}},
      {"another byte instead of 0x6A", {0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPort casePort;
    test::RecordingFeedback caseFeedback;
    SerialLink caseLink(casePort, caseFeedback, clock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    casePort.Script({FakeSerialPort::Expect(kReadLogCommand, c.reply)});
    // The log of the device before this one is still in the buffer.
    std::memset(buffers.Transfer().data(), 'x', 1234);

    auto read = ReadDeviceLog(caseLink, buffers.Transfer());

    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->kind, LogRead::kNoLog);
    EXPECT_TRUE(read->bytes.empty());
    EXPECT_TRUE(casePort.ScriptDone());
    EXPECT_TRUE(caseFeedback.Messages().empty());
    EXPECT_LE(casePort.TimeoutCount(), 1);
  }
}

TEST_F(ReadLogTest, EveryIncompleteReadIsAnErrorAndLeavesNoLog) {
  struct Case {
    const char* what;
    std::vector<FakeSerialPort::Step> script;
    ErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"length cut short",
       {FakeSerialPort::Expect(kReadLogCommand, {0x6A, 0x01})},
       ErrorCode::kTimeout,
       "Gerätelog: Länge: keine Antwort nach 2000 ms bei Byte 2 von 3"},
      {"device falls silent in the middle of the log",
       {FakeSerialPort::Expect(kReadLogCommand, LogReply(70000, LogBytes(4711)))},
       ErrorCode::kTimeout,
       "Gerätelog: keine Antwort nach 2000 ms bei Byte 4712 von 70000"},
      {"device unplugged in the middle of the log",
       {FakeSerialPort::HangUpAfter(kReadLogCommand, LogReply(300, LogBytes(100)))},
       ErrorCode::kPortIoFailed,
       "Gerätelog: fake: the line was hung up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPort casePort;
    test::RecordingFeedback caseFeedback;
    SerialLink caseLink(casePort, caseFeedback, clock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    casePort.Script(c.script);

    auto read = ReadDeviceLog(caseLink, buffers.Transfer());

    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code);
    EXPECT_EQ(read.error().message, c.message);
    // The operation decides what the user sees.
    EXPECT_TRUE(caseFeedback.Messages().empty());
    // A silent device costs one time-out for the missing byte and one for
    // the quiet line that ends the drain, not one per missing byte.
    EXPECT_LE(casePort.TimeoutCount(), 2);
    if (!caseFeedback.Positions().empty()) {
      EXPECT_EQ(caseFeedback.Positions().back(), 0u);
    }
  }
}

// The buffer must hold whatever a 24-bit length announces; a smaller one
// is the caller's bug, found before the device hears anything rather than
// when a long log overruns it.
TEST_F(ReadLogTest, ABufferTooSmallForTheLengthFieldIsRefusedBeforeAnyByte) {
  std::vector<std::uint8_t> small(protocol::kMaxLength24 - 1);
  EXPECT_THROW((void)ReadDeviceLog(link, small), std::invalid_argument);
  EXPECT_THROW((void)ReadModuleMemory(link, small, 1), std::invalid_argument);
  EXPECT_TRUE(port.Written().empty());
}

}  // namespace
}  // namespace fw
