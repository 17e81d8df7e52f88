/*
 * Runs IdentifyDevice against a scripted serial port and DeriveIdentity against bare records. A
 * test first scripts the expected command and the bytes that answer it, then makes the call and
 * inspects the result together with what the port, the feedback and the clock recorded. On the
 * good path five command bytes go out, the marker 0xCF comes back, and the 22 record bytes after
 * it yield folder, password, module count and firmware version. The failure tests share one rule:
 * no identity, one message to the user and a closed link.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/trace.h"
#include "device/device_commands.h"
#include "device/identity.h"
#include "tests/support/files.h"
#include "tests/support/scripted_link.h"

namespace fw {
namespace {

using test::Bytes;
using test::FakeSerialPort;

const Bytes kIdentifyCommand = {0x30, 0x30, 0x30, 0x30, 0x30};

// A record with a value in every field the host reads.
const Bytes kRecord = {
    0x01, 0x02, 0x03, 0x04,              // 0..3: not used
    0x05,                                // 4: not used
    0x0A, 0x1B, 0x2C, 0x3D, 0x4E,        // 5..9: device number -> "0A1B2C3D4E"
    0x04,                                // 10: module count
    0x77,                                // 11: not used
    0x01, 0x06,                          // 12..13: firmware version 262
    0x88,                                // 14: not used
    0xDE, 0xAD, 0x01, 0xBE, 0xEF, 0x09,  // 15..20: password -> "DEAD01BEEF09"
    0x99,                                // 21: not used
};

// Keeps the marker, the record and any bytes before them as separate pieces in the scripts. An
// empty piece adds nothing, which the case with no bytes before the marker relies on.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class IdentifyTest : public test::ScriptedLinkTest {
 protected:
  // A failed identification returns no identity at all: a record padded
  // with guesses would name the wrong server folder and account.
  void ExpectCommunicationError(const Result<DeviceIdentity>& identified) {
    EXPECT_FALSE(identified.has_value());
    // Comparing the whole list also fails if the same error is reported twice.
    EXPECT_EQ(feedback.MessageTexts(), std::vector<std::string>{"FK-Communication Error"});
    EXPECT_FALSE(link.IsOpen());
  }
};

TEST_F(IdentifyTest, PurgesSendsFiveCodesInOneWriteAndStoresTheFourValues) {
  port.Script({FakeSerialPort::Expect(kIdentifyCommand, Join({{0xCF}, kRecord}), "identify")});

  const auto identified = IdentifyDevice(link);
  ASSERT_TRUE(identified.has_value()) << identified.error().message;

  EXPECT_TRUE(port.ScriptDone());
  // The purge has to come before the write: input left over from earlier would otherwise be read
  // as the start of the answer.
  const std::vector<std::string> firstEvents(port.Events().begin(), port.Events().begin() + 3);
  EXPECT_EQ(firstEvents, (std::vector<std::string>{"open /dev/fake", "purge", "write 5"}));
  EXPECT_EQ(port.WriteCalls().size(), 1u);
  EXPECT_EQ(identified->deviceFolder, "0A1B2C3D4E");
  EXPECT_EQ(identified->devicePassword, "DEAD01BEEF09");
  EXPECT_EQ(identified->moduleCount, 4);
  // High byte first: 0x01 * 256 + 0x06 = 262.
  EXPECT_EQ(identified->firmwareVersion, 262);
  // The test with the short record expects no pause at all, so this one cannot come before the
  // record has been read past its tenth byte.
  EXPECT_EQ(clock.Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
  EXPECT_TRUE(feedback.Messages().empty());
  EXPECT_TRUE(link.IsOpen());
}

// The marker must be among the first seven bytes. With six before it, the seventh read finds 0xCF;
// with seven, the last read still returns 0x3F and the search ends.
TEST_F(IdentifyTest, SkipsUpToSixBytesBeforeTheAnswerButNotSeven) {
  struct Case {
    int bytesBefore;
    bool identified;
  };
  for (const Case& c : {Case{0, true}, Case{6, true}, Case{7, false}}) {
    SCOPED_TRACE("bytes before 0xCF: " + std::to_string(c.bytesBefore));
    // A failed case closes its link and leaves a message behind, so port, feedback and link are
    // new for each case. The clock can be shared because its pauses are not checked here.
    FakeSerialPort casePort;
    test::RecordingFeedback caseFeedback;
    SerialLink caseLink(casePort, caseFeedback, clock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    // The filler must differ from 0xCF, or the search would stop at it.
    const Bytes before(static_cast<std::size_t>(c.bytesBefore), 0x3F);
    casePort.Script({FakeSerialPort::Expect(kIdentifyCommand, Join({before, {0xCF}, kRecord}))});

    const auto identified = IdentifyDevice(caseLink);

    EXPECT_EQ(identified.has_value(), c.identified);
    if (identified) {
      EXPECT_EQ(identified->deviceFolder, "0A1B2C3D4E");
      EXPECT_TRUE(caseFeedback.Messages().empty());
    } else {
      EXPECT_EQ(caseFeedback.MessageTexts(), std::vector<std::string>{"FK-Communication Error"});
      EXPECT_NE(caseFeedback.NoteText().find("3F 3F 3F 3F 3F 3F 3F"), std::string::npos) << caseFeedback.NoteText();
      EXPECT_FALSE(caseLink.IsOpen());
      // Bytes did arrive but none was the marker, which is told apart from the time-out of a
      // silent device.
      EXPECT_EQ(identified.error().code, ErrorCode::kProtocol);
    }
  }
}

TEST_F(IdentifyTest, SilentDeviceFailsAfterSevenWaitsOfTheByteTimeOut) {
  port.Script({FakeSerialPort::Expect(kIdentifyCommand, {}, "identify, no answer")});

  const auto identified = IdentifyDevice(link);

  ExpectCommunicationError(identified);
  EXPECT_EQ(identified.error().code, ErrorCode::kTimeout);
  // The same seven attempts as in the search for the marker: each one may run out, 7 * 2000 ms in
  // all.
  EXPECT_EQ(port.TimeoutCount(), 7);
  for (const auto asked : port.TimeoutsAsked()) EXPECT_EQ(asked, std::chrono::milliseconds(2000));
  // Closed without an end code: the only write is the identify command.
  EXPECT_EQ(port.Written(), kIdentifyCommand);
}

TEST_F(IdentifyTest, RecordByteThatDoesNotComeFailsInsteadOfRepeatingThePreviousOne) {
  // These are offsets 0 to 9, so the first missing byte is the module count at offset 10.
  // Repeating the byte before it, 0x4E, would report 78 modules.
  const Bytes firstTen(kRecord.begin(), kRecord.begin() + 10);
  port.Script({FakeSerialPort::Expect(kIdentifyCommand, Join({{0xCF}, firstTen}), "record stops after 10 bytes")});

  const auto identified = IdentifyDevice(link);

  ExpectCommunicationError(identified);
  // The note counts record bytes from one and leaves the marker out: offset 10 is byte 11.
  EXPECT_NE(feedback.NoteText().find("bei Byte 11 von 22"), std::string::npos) << feedback.NoteText();
  EXPECT_TRUE(clock.Pauses().empty());
}

TEST_F(IdentifyTest, UnpluggedDeviceFailsAtOnce) {
  port.Script({FakeSerialPort::HangUpAfter(kIdentifyCommand, {}, "line dies")});

  const auto identified = IdentifyDevice(link);

  ExpectCommunicationError(identified);
  EXPECT_EQ(identified.error().code, ErrorCode::kPortIoFailed);
  // A dead line ends the search at the first error instead of using up the seven waits.
  EXPECT_EQ(port.TimeoutCount(), 0);
}

TEST_F(IdentifyTest, TraceShowsTheRecordWithThePasswordMasked) {
  const test::ScratchFolder scratch("fw-identify");
  const std::filesystem::path tracePath = scratch.Path() / "trace.txt";
  {
    TraceLog trace(tracePath.string());
    link.SetTrace(&trace);
    // Two bytes at a time, so the masked part is split across reads.
    port.SetChunkLimit(2);
    port.Script({FakeSerialPort::Expect(kIdentifyCommand, Join({{0xCF}, kRecord}))});
    ASSERT_TRUE(IdentifyDevice(link).has_value());
    // The link belongs to the fixture and outlives the log, so it must let go of the pointer
    // before the scope ends.
    link.SetTrace(nullptr);
  }
  const std::string trace = test::ReadWholeFile(tracePath);

  EXPECT_NE(trace.find("30 30 30 30 30"), std::string::npos) << trace;
  EXPECT_NE(trace.find("1b 2c"), std::string::npos) << trace;
  // Read two bytes at a time: offsets 14/15, 16/17, 18/19 and 20/21 of the
  // record straddle the password's edges.
  EXPECT_NE(trace.find("88 **\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("** 99\n"), std::string::npos) << trace;
  std::size_t masked = 0;
  // Stepping on by two characters counts each masked byte once. The reads contribute 1 + 2 + 2 + 1
  // masks, the six password bytes at offsets 15 to 20.
  for (std::size_t at = trace.find("**"); at != std::string::npos; at = trace.find("**", at + 2)) ++masked;
  EXPECT_EQ(masked, 6u) << trace;
  EXPECT_EQ(trace.find("de ad"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("be ef"), std::string::npos) << trace;
}

// Needs no port or link: the derivation depends on the record alone. The extreme values show that
// bytes count as unsigned, so 0xFF is 255 modules and FF FF is firmware 65535.
TEST(DeriveIdentityTest, FormatsEachFieldAsTheDeviceValuesRequire) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, value; the rest zero
    const char* folder;
    const char* password;
    int modules;
    int firmware;
  };
  const std::vector<Case> cases = {
      {"all zero: leading zeros kept, module 0", {}, "0000000000", "000000000000", 0, 0},
      {"upper-case hex, byte 5 first",
       {{5, 0xAB}, {6, 0x0C}, {7, 0xFF}, {8, 0x10}, {9, 0x01}},
       "AB0CFF1001",
       "000000000000",
       0,
       0},
      {"password bytes 15..20 in order",
       {{15, 0x0F}, {16, 0xE0}, {17, 0x00}, {18, 0xA1}, {19, 0x7B}, {20, 0xC3}},
       "0000000000",
       "0FE000A17BC3",
       0,
       0},
      {"firmware 262", {{12, 0x01}, {13, 0x06}}, "0000000000", "000000000000", 0, 262},
      {"firmware 261", {{12, 0x01}, {13, 0x05}}, "0000000000", "000000000000", 0, 261},
      {"firmware 65535, 255 modules", {{10, 0xFF}, {12, 0xFF}, {13, 0xFF}}, "0000000000", "000000000000", 255, 65535},
      {"unused bytes change nothing",
       {{0, 0xFF}, {4, 0xFF}, {11, 0xFF}, {14, 0xFF}, {21, 0xFF}},
       "0000000000",
       "000000000000",
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The braces zero the whole record, so a case lists just the bytes it is about.
    IdentityRecord record{};
    for (const auto& [offset, value] : c.bytes) record[offset] = value;
    const DeviceIdentity identity = DeriveIdentity(record);
    EXPECT_EQ(identity.deviceFolder, c.folder);
    EXPECT_EQ(identity.devicePassword, c.password);
    EXPECT_EQ(identity.moduleCount, c.modules);
    EXPECT_EQ(identity.firmwareVersion, c.firmware);
  }
}

}  // namespace
}  // namespace fw
