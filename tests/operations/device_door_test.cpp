// The one way into a device, against a scripted device: what a stop during
// the identification leaves the device with in each kind of run, and the
// mark of an interrupted image write, cleared or named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/state.h"
#include "operations/device_session.h"
#include "operations/image_write_marker.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_feedback.h"

namespace fw {
namespace {

using test::Bytes;
using test::FakeSerialPort;

const Bytes kIdentifyCommand = {0x30, 0x30, 0x30, 0x30, 0x30};
const Bytes kEndCode = {0xA0, 0xA0, 0xA0, 0xA0, 0xA0};

// 0xCF, then the 22-byte identity record.
const Bytes kIdentified = {
    0xCF,                                // the record follows
    0x00, 0x00, 0x00, 0x00, 0x00,        // 0..4: not used
    0x0A, 0x1B, 0x2C, 0x3D, 0x4E,        // 5..9: device number -> "0A1B2C3D4E"
    0x04,                                // 10: module count
    0x00,                                // 11: not used
    0x01, 0x06,                          // 12..13: firmware version 262
    0x00,                                // 14: not used
    0xDE, 0xAD, 0x01, 0xBE, 0xEF, 0x09,  // 15..20: password
    0x00,                                // 21: not used
};

class DeviceDoorTest : public ::testing::Test {
 protected:
  void SetUp() override { port.AttachClock(&clock); }
  void TearDown() override { OperationCancel().Reset(); }

  ProgramState state;
  FakeSerialPort port;
  test::FakeClock clock;
  test::RecordingFeedback feedback;
  OperationContext context{state, nullptr, {}, port, feedback, clock};
  SerialLink link{port, feedback, clock};
};

TEST_F(DeviceDoorTest, AStopDuringTheIdentificationEndsTheWayTheRunEndsWithTheDevice) {
  struct Case {
    const char* what;
    StopAtDoor stop;
    bool identified;      // the door hands over the identity
    Bytes afterIdentify;  // what the device hears after the identify command
    bool portOpen;
  };
  const std::vector<Case> cases = {
      {"Update and backup: the end code, then the port closes", StopAtDoor::kEndSession, false, kEndCode, false},
      {"dropped-file write: closed without an end code", StopAtDoor::kClosePort, false, {}, false},
      {"service command: its own first command meets the stop", StopAtDoor::kLeaveToCommand, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPort casePort;
    casePort.AttachClock(&clock);
    test::RecordingFeedback caseFeedback;
    OperationContext caseContext{state, nullptr, {}, casePort, caseFeedback, clock};
    SerialLink caseLink(casePort, caseFeedback, clock);
    std::vector<FakeSerialPort::Step> script = {FakeSerialPort::Expect(kIdentifyCommand, kIdentified, "identify")};
    if (!c.afterIdentify.empty()) script.push_back(FakeSerialPort::Expect(c.afterIdentify, {}, "end code"));
    casePort.Script(script);
    OperationCancel().Request();

    const auto opened = OpenIdentifiedDevice(caseContext, caseLink, "/dev/fake-door-stop", c.stop);

    OperationCancel().Reset();
    EXPECT_EQ(opened.has_value(), c.identified);
    if (!opened) {
      EXPECT_EQ(opened.error().code, ErrorCode::kCancelled);
    }
    const Bytes written = casePort.Written();
    ASSERT_GE(written.size(), kIdentifyCommand.size());
    EXPECT_EQ(Bytes(written.begin() + 5, written.end()), c.afterIdentify);
    EXPECT_EQ(casePort.IsOpen(), c.portOpen);
    // The device answered, whatever the stop made of the run.
    ASSERT_TRUE(caseContext.report.device.has_value());
    EXPECT_EQ(caseContext.report.device->folder, "0A1B2C3D4E");
  }
}

TEST_F(DeviceDoorTest, TheMarkOfAnInterruptedWriteIsClearedByAnAnswerAndNamedWithout) {
  const std::string portName = "/dev/fake-door-mark";
  const ImageWriteMarker marker(portName);

  // No answer: the user hears why the device may be silent, and the mark stays.
  marker.Set();
  port.Script({FakeSerialPort::Expect(kIdentifyCommand, {}, "no answer")});
  const auto silent = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kEndSession);
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().code, ErrorCode::kCancelled);
  EXPECT_EQ(feedback.MessageTexts(), std::vector<std::string>{"FK-Communication Error"});
  EXPECT_NE(feedback.NoteText().find(messages::kImageWriteInterrupted), std::string::npos) << feedback.NoteText();
  EXPECT_TRUE(context.report.portOpened);
  EXPECT_FALSE(context.report.device.has_value());

  // An answer: the device takes commands, the mark goes, and the next
  // silence is no longer blamed on the write.
  FakeSerialPort answering;
  answering.AttachClock(&clock);
  test::RecordingFeedback answeredFeedback;
  OperationContext answeredContext{state, nullptr, {}, answering, answeredFeedback, clock};
  SerialLink answeredLink(answering, answeredFeedback, clock);
  answering.Script({FakeSerialPort::Expect(kIdentifyCommand, kIdentified, "identify")});
  const auto identified = OpenIdentifiedDevice(answeredContext, answeredLink, portName, StopAtDoor::kEndSession);
  ASSERT_TRUE(identified) << identified.error().message;
  EXPECT_EQ(identified->moduleCount, 4);
  EXPECT_EQ(identified->firmwareVersion, 262);
  EXPECT_TRUE(answering.IsOpen());
  EXPECT_TRUE(answeredFeedback.Messages().empty());

  FakeSerialPort silentAgain;
  silentAgain.AttachClock(&clock);
  test::RecordingFeedback laterFeedback;
  OperationContext laterContext{state, nullptr, {}, silentAgain, laterFeedback, clock};
  SerialLink laterLink(silentAgain, laterFeedback, clock);
  silentAgain.Script({FakeSerialPort::Expect(kIdentifyCommand, {}, "no answer")});
  ASSERT_FALSE(OpenIdentifiedDevice(laterContext, laterLink, portName, StopAtDoor::kEndSession));
  EXPECT_EQ(laterFeedback.NoteText().find(messages::kImageWriteInterrupted), std::string::npos)
      << laterFeedback.NoteText();
}

// A look that changes nothing (update --dry-run) leaves the mark for the run
// that acts on the device: after the answer the next silence is still
// explained by the interrupted write.
TEST_F(DeviceDoorTest, ALookThatChangesNothingKeepsTheMarkForTheRunAfterIt) {
  const std::string portName = "/dev/fake-door-keep";
  const ImageWriteMarker marker(portName);
  marker.Set();
  port.Script({FakeSerialPort::Expect(kIdentifyCommand, kIdentified, "identify")});
  const auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kEndSession, MarkAtDoor::kKeep);
  ASSERT_TRUE(identified) << identified.error().message;
  EXPECT_TRUE(feedback.NoteText().empty()) << "an answering device gets no warning: " << feedback.NoteText();

  FakeSerialPort silent;
  silent.AttachClock(&clock);
  test::RecordingFeedback laterFeedback;
  OperationContext laterContext{state, nullptr, {}, silent, laterFeedback, clock};
  SerialLink laterLink(silent, laterFeedback, clock);
  silent.Script({FakeSerialPort::Expect(kIdentifyCommand, {}, "no answer")});
  ASSERT_FALSE(OpenIdentifiedDevice(laterContext, laterLink, portName, StopAtDoor::kEndSession));
  EXPECT_NE(laterFeedback.NoteText().find(messages::kImageWriteInterrupted), std::string::npos)
      << "the mark was taken by the look: " << laterFeedback.NoteText();
  marker.Clear();
}

}  // namespace
}  // namespace fw
