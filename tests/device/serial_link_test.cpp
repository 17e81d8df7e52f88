/*
 * Drives SerialLink over a FakeSerialPort that records what is written and hands out the bytes a
 * test delivers or scripts. A typical test opens the link, makes a call, then compares the result
 * the caller gets with the traffic, messages and notes that the fakes recorded. Reads follow one
 * scheme: bytes that have arrived are handed over, silence becomes a time-out error, and a lost
 * line becomes a port failure. Stop requests go through OperationCancel(), which lives outside the
 * fixture, so the test that raises one also has to clear it.
 */
#include <gtest/gtest.h>

#include <array>

#include "core/cancel.h"
#include "device/serial_link.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_feedback.h"

namespace fw {
namespace {

using test::Bytes;
using test::FakeSerialPort;

class SerialLinkTest : public ::testing::Test {
 protected:
  FakeSerialPort port;
  test::RecordingFeedback feedback;
  test::FakeClock clock;
  // Declared last because it is built from the three fakes above: members are constructed in order
  // of declaration and destroyed in reverse, so the fakes exist for the link's whole life. The 150
  // ms come back in the read tests, in the port's time-outs and in the error text.
  SerialLink link{port, feedback, clock, std::chrono::milliseconds(150)};
};

TEST_F(SerialLinkTest, OpenFailuresShowTheirTextAndNoteTheReason) {
  struct Case {
    ErrorCode code;
    const char* text;
  };
  for (const Case& c : {Case{ErrorCode::kPortOpenFailed, "Unable to open the port"},
                        Case{ErrorCode::kPortConfigFailed, "Unable to configure the serial port"},
                        Case{ErrorCode::kPortTimeoutsFailed, "Unable to set the time-out parameters"}}) {
    SCOPED_TRACE(c.text);
    // A fresh port and feedback for each case, so the one message and one note expected below
    // cannot come from an earlier round.
    FakeSerialPort failing;
    test::RecordingFeedback caseFeedback;
    SerialLink caseLink(failing, caseFeedback, clock);
    // All three codes carry the same detail text. The message shown must therefore be chosen by
    // the code, while the port's own text goes unchanged into the notes.
    failing.FailOpen(Error{c.code, "cannot open /dev/ttyUSB7: the port is busy; another program holds it"});

    const auto opened = caseLink.OpenPort("/dev/ttyUSB7");

    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, c.code);

    // Fatal on purpose: indexing an empty list below would be undefined.
    ASSERT_EQ(caseFeedback.Messages().size(), 1u);
    EXPECT_EQ(caseFeedback.Messages()[0].text, c.text);
    EXPECT_EQ(caseFeedback.Messages()[0].kind, MessageKind::kFailure);
    EXPECT_EQ(caseFeedback.Notes(),
              std::vector<std::string>{"cannot open /dev/ttyUSB7: the port is busy; another program holds it"});
    EXPECT_FALSE(caseLink.IsOpen());
  }
}

TEST_F(SerialLinkTest, ClosePortReportsWhetherAPortWasOpen) {
  EXPECT_EQ(link.ClosePort(), SerialLink::Closed::kNotOpen);
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  EXPECT_EQ(port.OpenedName(), "/dev/fake");
  EXPECT_EQ(link.ClosePort(), SerialLink::Closed::kClosed);
  EXPECT_EQ(link.ClosePort(), SerialLink::Closed::kNotOpen);
  // Neither outcome shows a message; the caller learns of it from the return value.
  EXPECT_TRUE(feedback.Messages().empty());
}

TEST_F(SerialLinkTest, SendByteSendsTheLowEightBits) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  // 0x1FF has nine bits set. The low eight give 0xFF, and the ninth neither fails the call nor
  // adds a second byte.
  ASSERT_TRUE(link.SendByte(0x1FF));
  ASSERT_TRUE(link.SendByte(0x30));
  EXPECT_EQ(port.Written(), (Bytes{0xFF, 0x30}));
}

TEST_F(SerialLinkTest, CommandIsAPurgeThenFiveCopiesInOneWrite) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  port.Deliver({0x11, 0x22});  // stale bytes the purge must drop

  ASSERT_TRUE(link.SendCommand(0x95));

  // The order matters: a purge after the write could drop the start of the answer. The single
  // "write 5" shows that the copies leave in one call, not in five.
  EXPECT_EQ(port.Events(), (std::vector<std::string>{"open /dev/fake", "purge", "write 5"}));
  EXPECT_EQ(port.Written(), (Bytes{0x95, 0x95, 0x95, 0x95, 0x95}));
  EXPECT_EQ(port.PendingInput(), 0u);
}

TEST_F(SerialLinkTest, EndSessionSendsA0AndCloses) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  link.EndSession();
  EXPECT_EQ(port.Written(), (Bytes{0xA0, 0xA0, 0xA0, 0xA0, 0xA0}));
  EXPECT_FALSE(link.IsOpen());

  // On a closed port it does nothing and says nothing.
  link.EndSession();
  // Still the one write of the first EndSession().
  EXPECT_EQ(port.WriteCalls().size(), 1u);
  EXPECT_TRUE(feedback.Messages().empty());
  EXPECT_TRUE(feedback.Notes().empty());
}

TEST_F(SerialLinkTest, ReadByteTimesOutWithTheLinksTimeOut) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  port.Deliver({0x6A});
  auto first = link.ReadByte();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 0x6A);

  auto second = link.ReadByte();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::kTimeout);
  // The list holds one value, the fixture's 150 ms, so no other time-out reached the port.
  EXPECT_EQ(port.TimeoutsAsked(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(150)});
}

TEST_F(SerialLinkTest, ReadExactTakesWhatHasArrivedPerCallAndReportsProgress) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  Bytes sent(10);
  // Gives 0, 7, 14 up to 63, all different, so a lost, repeated or swapped part would show in the
  // comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  port.Deliver(sent);
  port.Deliver({0x50});  // the next exchange's first byte
  port.SetChunkLimit(4);

  Bytes received(10);
  std::vector<std::size_t> progress;
  ASSERT_TRUE(link.ReadExact(received, [&](std::size_t done) { progress.push_back(done); }));

  EXPECT_EQ(received, sent);
  // At 4 bytes a read, 10 bytes come as 4, 4 and 2. The callback gets the running total, not the
  // size of the part, and ends on the buffer's length.
  EXPECT_EQ(progress, (std::vector<std::size_t>{4, 8, 10}));
  // A read never takes more than it expects: the next byte stays waiting.
  EXPECT_EQ(port.PendingInput(), 1u);
}

TEST_F(SerialLinkTest, ReadExactNamesTheByteThatDidNotCome) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  port.Deliver({1, 2, 3});
  Bytes received(8);

  auto read = link.ReadExact(received);

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::kTimeout);
  // Three bytes came, so the missing one is number 4, counted from 1, of the 8 the buffer has room
  // for.
  EXPECT_EQ(read.error().message, "keine Antwort nach 150 ms bei Byte 4 von 8");
  // The first silence ends the read; it does not wait again for the other missing bytes.
  EXPECT_EQ(port.TimeoutCount(), 1);
}

TEST_F(SerialLinkTest, HungUpLineIsAPortFailureNotATimeOut) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  // The fake takes the five command bytes, answers with a single byte and hangs up, so the read of
  // four breaks off part-way.
  port.Script({FakeSerialPort::HangUpAfter({0x95, 0x95, 0x95, 0x95, 0x95}, {0x6A})});
  ASSERT_TRUE(link.SendCommand(0x95));
  Bytes received(4);

  auto read = link.ReadExact(received);

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::kPortIoFailed);
  EXPECT_EQ(received[0], 0x6A);  // what came before the hang-up was delivered
}

TEST_F(SerialLinkTest, PauseGoesThroughTheClock) {
  link.Pause(std::chrono::milliseconds(100));
  EXPECT_EQ(clock.Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

// A stop asked for between a command and its answer: inside the exchange
// the answer is still read (the device would take the end code for the
// bytes it expects next); once the exchange is over, reads end at once. The
// end codes open no exchange.
TEST_F(SerialLinkTest, AStopInsideAnExchangeWaitsForTheAnswer) {
  ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  port.Script({FakeSerialPort::Expect({0x90, 0x90, 0x90, 0x90, 0x90}, {0x6F}, "module command, its answer"),
               FakeSerialPort::Expect({0x02}, {0x00, 0x00, 0x01, 0x41}, "index 2; length 1, one byte")});
  // A request stays set until Reset(), so one left over from elsewhere would end the reads here.
  // The last line clears it again for the tests that follow.
  OperationCancel().Reset();
  {
    // Leaving this block ends the exchange, and from then on the pending stop takes effect.
    ExchangeScope exchange(link);
    ASSERT_TRUE(link.SendCommand(0x90));
    OperationCancel().Request();
    auto answer = link.ReadByte();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, 0x6F);
    ASSERT_TRUE(link.SendByte(0x02));
    std::array<std::uint8_t, 4> module{};
    EXPECT_TRUE(link.ReadExact(module));
    EXPECT_EQ(module, (std::array<std::uint8_t, 4>{0x00, 0x00, 0x01, 0x41}));
  }
  // The request made inside the block is still pending, so this read reports the cancel and not a
  // time-out, though no byte is waiting either.
  auto outside = link.ReadByte();
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, ErrorCode::kCancelled);

  port.Script({FakeSerialPort::Expect({0xA0, 0xA0, 0xA0, 0xA0, 0xA0}, {}, "end code, no answer")});
  // Sending must work with the stop still pending, or a stopped operation could not tell the
  // device that the session is over.
  ASSERT_TRUE(link.SendCommand(0xA0));
  EXPECT_FALSE(link.InExchange());
  auto afterEndCode = link.ReadByte();
  ASSERT_FALSE(afterEndCode);
  EXPECT_EQ(afterEndCode.error().code, ErrorCode::kCancelled);
  OperationCancel().Reset();
}

}  // namespace
}  // namespace fw
