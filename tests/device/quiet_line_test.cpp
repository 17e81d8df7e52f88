#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/messages.h"
#include "device/device_commands.h"
#include "device/quiet_line.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_feedback.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeSerialPort;

class QuietLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.AttachClock(&clock);
    ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  }

  // `count` chunks of `size` bytes, the first after `gap`, then one every `gap`.
  void Stream(std::chrono::milliseconds gap, int count, std::size_t size = 48) {
    for (int i = 1; i <= count; ++i) port.DeliverLater(gap * i, Bytes(size, 0x5A));
  }

  std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Elapsed());
  }

  test::FakeClock clock;
  FakeSerialPort port;
  test::RecordingFeedback feedback;
  SerialLink link{port, feedback, clock};
};

TEST_F(QuietLineTest, SilentLineCostsOneQuietSpanAndNothingElse) {
  EXPECT_TRUE(AwaitQuietLine(link, port).has_value());
  EXPECT_EQ(Elapsed(), 100ms);
  EXPECT_TRUE(port.Written().empty());
  EXPECT_EQ(port.PurgeCount(), 0);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(feedback.Messages().empty());
  EXPECT_TRUE(feedback.Notes().empty());
}

// The tail of a module that an earlier run did not read: everything that
// arrives before the line falls silent is thrown away, and the wait ends one
// quiet span after the last byte.
TEST_F(QuietLineTest, TailIsDiscardedUntilTheLineFallsSilent) {
  struct Case {
    const char* name;
    Bytes waiting;                   // already in the buffer at the start
    std::chrono::milliseconds gap;   // between later chunks
    int chunks;
    std::chrono::milliseconds ends;  // elapsed when the wait returns
    std::size_t discarded;
  };
  const std::vector<Case> cases = {
      {"bytes waiting, nothing more", Bytes(4000, 0x11), 0ms, 0, 100ms, 4000},
      {"a stream for two seconds", {}, 10ms, 200, 2100ms, 200 * 48},
      {"gaps just under the quiet span", {}, 99ms, 20, 1980ms + 100ms, 20 * 48},
      {"waiting bytes, then a tail", Bytes(10, 0x22), 50ms, 10, 600ms, 10 + 10 * 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeClock caseClock;
    FakeSerialPort casePort;
    test::RecordingFeedback caseFeedback;
    casePort.AttachClock(&caseClock);
    SerialLink caseLink(casePort, caseFeedback, caseClock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    casePort.Deliver(c.waiting);
    for (int i = 1; i <= c.chunks; ++i) casePort.DeliverLater(c.gap * i, Bytes(48, 0x5A));

    EXPECT_TRUE(AwaitQuietLine(caseLink, casePort).has_value());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(caseClock.Elapsed()), c.ends);
    EXPECT_EQ(casePort.PendingInput(), 0u);
    EXPECT_TRUE(casePort.Written().empty());
    EXPECT_TRUE(caseFeedback.Messages().empty());
    EXPECT_EQ(caseFeedback.Notes(), std::vector<std::string>{messages::DiscardedBeforeSession(c.discarded)});
  }
}

// A gap of a full quiet span ends the wait even when the device starts
// again later: the next command's purge and answer deal with the rest.
TEST_F(QuietLineTest, QuietSpanInTheMiddleEndsTheWait) {
  port.DeliverLater(50ms, Bytes(8, 0x01));
  port.DeliverLater(151ms, Bytes(8, 0x02));
  EXPECT_TRUE(AwaitQuietLine(link, port).has_value());
  EXPECT_EQ(Elapsed(), 150ms);
  EXPECT_EQ(feedback.Notes(), std::vector<std::string>{messages::DiscardedBeforeSession(8)});
}

TEST_F(QuietLineTest, DeviceThatNeverStopsIsReportedAndGetsNothing) {
  Stream(40ms, 400);  // 16 s of data, longer than the host listens
  const auto quiet = AwaitQuietLine(link, port);
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error().code, ErrorCode::kTimeout);
  EXPECT_GE(Elapsed(), 10000ms);
  EXPECT_LT(Elapsed(), 10100ms);
  EXPECT_TRUE(port.Written().empty());
  EXPECT_EQ(port.PurgeCount(), 0);
  EXPECT_FALSE(port.IsOpen());
  ASSERT_EQ(feedback.Messages().size(), 1u);
  EXPECT_EQ(feedback.Messages()[0].text, messages::DeviceStillSending(10));
  EXPECT_EQ(feedback.Messages()[0].kind, MessageKind::kFailure);
}

TEST_F(QuietLineTest, TimesCanBeChosen) {
  Stream(20ms, 100);
  EXPECT_FALSE(AwaitQuietLine(link, port, QuietLineTimes{50ms, 1000ms}).has_value());
  EXPECT_GE(Elapsed(), 1000ms);
  EXPECT_LT(Elapsed(), 1050ms);
}

// The wait is what lets the identification read the device's answer after
// an interrupted read; without it the tail would be taken for the answer.
TEST_F(QuietLineTest, IdentificationAfterTheWaitReadsTheRealAnswer) {
  Stream(10ms, 50);
  const Bytes record(22, 0x00);
  Bytes answer = {0xCF};
  answer.insert(answer.end(), record.begin(), record.end());
  answer[1 + 10] = 3;  // module count
  port.Script({FakeSerialPort::Expect({0x30, 0x30, 0x30, 0x30, 0x30}, answer, "identify after the tail")});
  ASSERT_TRUE(AwaitQuietLine(link, port).has_value());
  const auto identified = IdentifyDevice(link);
  ASSERT_TRUE(identified.has_value());
  EXPECT_EQ(identified->moduleCount, 3);
  EXPECT_TRUE(port.ScriptDone());
}

}  // namespace
}  // namespace fw
