/*
 * Checks the image upload to the device byte by byte, with a scripted fake port that answers and
 * fake clocks that record pauses. An exchange runs in three stages: the command, the 30-byte
 * header, then numbered blocks cut from the framed image, where the answer to one stage decides
 * whether the next is sent. The fixture builds the image and the opening script, a test adds the
 * block answers, and Decode turns the recorded writes back into fields to compare with the image.
 * Further tests pin down resending, abandoning, a lost line and progress reporting.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

#include "device/device_commands.h"
#include "tests/support/scripted_link.h"
#include "tests/support/scoped_time_zone.h"

namespace fw {
namespace {

using test::ScopedTimeZone;

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeSerialPort;

// The five bytes go out as one write call, while the header takes one call per byte. Indexes into
// WriteCalls() rely on this: the first block is call 1 + 30 = 31.
const Bytes kWriteImageCommand = {0x55, 0x55, 0x55, 0x55, 0x55};
// 3 length bytes, 21 name bytes and 6 date and time bytes.
constexpr std::size_t kHeaderSize = 30;
// The answer that makes the host go on to the next block. In the block tests 0x3F asks for the
// same block again, and 0x00 or silence ends the transfer.
constexpr std::uint8_t kP = 0x50;

// 2009-03-07 13:05:09 UTC.
const std::chrono::system_clock::time_point kFileTime{std::chrono::seconds(1236431109)};


// A block as it stood on the wire. The sum covers the data bytes and leaves out the number and the
// trailer.
struct SentBlock {
  int number = 0;
  Bytes data;
  std::uint32_t sum = 0;
  std::uint8_t trailer[2] = {0, 0};
};

// One block write: number (2), data, sum (3), trailer (2).
SentBlock Decode(const Bytes& write) {
  // Needs a write of at least 7 bytes, the size of a block without data; with fewer, the data
  // range would end before it begins. The data length is not on the wire as a field, so it follows
  // from the write's size: 1007 bytes carry 1000 of data.
  SentBlock block;
  block.number = write[0] << 8 | write[1];
  block.data.assign(write.begin() + 2, write.end() - 5);
  const std::size_t at = write.size() - 5;
  block.sum = static_cast<std::uint32_t>(write[at]) << 16 | static_cast<std::uint32_t>(write[at + 1]) << 8 | write[at + 2];
  block.trailer[0] = write[at + 3];
  block.trailer[1] = write[at + 4];
  return block;
}

// The link, port, clock, feedback and buffers come from the base class. Tests that loop over cases
// make their own port and link, because write calls are indexed from the start of a port's record.
class SendImageTest : public test::ScriptedLinkTest {
 protected:
  // A framed image of `length` bytes, every byte different from its
  // neighbours so a shifted offset shows.
  void PutImage(std::size_t length) {
    image.resize(length);
    // The i / 256 term keeps the pattern from repeating after 256 bytes: offset 0 holds 0x00, and
    // offset 256 holds 0x01 (3328 + 1 = 0x0D01, low byte kept). Without it, data shifted by 256
    // would look right.
    for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<std::uint8_t>((i * 13 + i / 256) & 0xFF);
  }
  // A view into `image`, not a copy: call it after PutImage, since a later resize may move the
  // bytes.
  std::span<const std::uint8_t> Framed() const { return std::span<const std::uint8_t>(image.data(), image.size()); }

  // Command answered 0xAA, header answered `headerAnswer`.
  std::vector<FakeSerialPort::Step> Handshake(Bytes headerAnswer = {0xA0}) {
    // ExpectAny checks the number of bytes and not their values, so the header's content is left
    // to the test that decodes it.
    return {FakeSerialPort::Expect(kWriteImageCommand, {0xAA}, "write image"),
            FakeSerialPort::ExpectAny(kHeaderSize, std::move(headerAnswer), "header")};
  }

  // The block writes, after the command and the 30 header bytes.
  static std::vector<SentBlock> SentBlocks(const FakeSerialPort& from) {
    std::vector<SentBlock> blocks;
    const auto& calls = from.WriteCalls();
    // Skips the command's single call and the 30 one-byte header calls. What remains must be whole
    // blocks, one per call, or Decode would read the wrong fields.
    for (std::size_t i = 1 + kHeaderSize; i < calls.size(); ++i) blocks.push_back(Decode(calls[i]));
    return blocks;
  }

  Bytes image;
};

// The image is cut into groups of 1002 bytes, 1000 of data and 2 of trailer, numbered from 0. The
// final block's number is the count of full groups plus one, so a number is skipped: 3508 bytes
// give 0, 1, 2 and then 4 with the remaining 500 data bytes. With no full group, the single block
// has number 1.
TEST_F(SendImageTest, BlockLayoutFollowsTheFramedGroups) {
  struct Block {
    int number;
    std::size_t dataBegin, dataEnd;  // offsets of the data bytes in the image
    std::size_t trailer0, trailer1;  // offsets of the trailer bytes
  };
  struct Case {
    std::size_t length;
    std::vector<Block> blocks;
  };
  const std::vector<Case> cases = {
      {3508,
       {{0, 0, 1000, 1000, 1001}, {1, 1002, 2002, 2002, 2003}, {2, 2004, 3004, 3004, 3005}, {4, 3006, 3506, 3506, 3507}}},
      // Exactly three groups: the final block has no data and repeats the
      // last trailer bytes.
      {3006,
       {{0, 0, 1000, 1000, 1001}, {1, 1002, 2002, 2002, 2003}, {2, 2004, 3004, 3004, 3005}, {4, 3006, 3006, 3004, 3005}}},
      {500, {{1, 0, 498, 498, 499}}},
      {2, {{1, 0, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("L = " + std::to_string(c.length));
    FakeSerialPort casePort;
    SerialLink caseLink(casePort, feedback, clock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    PutImage(c.length);
    std::vector<FakeSerialPort::Step> script = {FakeSerialPort::Expect(kWriteImageCommand, {0xAA}),
                                                FakeSerialPort::ExpectAny(kHeaderSize, {0xA0})};
    // The 7 bytes around the data are number (2), sum (3) and trailer (2), so 500 data bytes make
    // a write of 507.
    for (const Block& block : c.blocks) script.push_back(FakeSerialPort::ExpectAny(block.dataEnd - block.dataBegin + 7, {kP}));
    casePort.Script(script);

    ASSERT_TRUE(SendImage(caseLink, Framed(), "5.eep", kFileTime).Taken());

    EXPECT_TRUE(casePort.ScriptDone());
    const auto& calls = casePort.WriteCalls();
    ASSERT_EQ(calls.size(), 1 + kHeaderSize + c.blocks.size());  // one write per block
    for (std::size_t k = 0; k < c.blocks.size(); ++k) {
      SCOPED_TRACE("block " + std::to_string(k));
      const Block& expected = c.blocks[k];
      const SentBlock sent = Decode(calls[1 + kHeaderSize + k]);
      EXPECT_EQ(sent.number, expected.number);
      const Bytes data(image.begin() + static_cast<std::ptrdiff_t>(expected.dataBegin),
                       image.begin() + static_cast<std::ptrdiff_t>(expected.dataEnd));
      EXPECT_EQ(sent.data, data);
      EXPECT_EQ(sent.sum, std::accumulate(data.begin(), data.end(), std::uint32_t{0}));
      EXPECT_EQ(sent.trailer[0], image[expected.trailer0]);
      EXPECT_EQ(sent.trailer[1], image[expected.trailer1]);
    }
  }
}

TEST_F(SendImageTest, BlockSumIsThreeBytesMostSignificantFirst) {
  // Exactly one full group of the largest byte value, which gives a full block its highest
  // possible sum and needs the third sum byte.
  image.assign(1002, 0xFF);
  auto script = Handshake();
  script.push_back(FakeSerialPort::ExpectAny(1007, {kP}));
  script.push_back(FakeSerialPort::ExpectAny(7, {kP}));
  port.Script(script);

  ASSERT_TRUE(SendImage(link, Framed(), "1.eep", kFileTime).Taken());

  const Bytes& first = port.WriteCalls()[1 + kHeaderSize];
  EXPECT_EQ(Bytes(first.end() - 5, first.end() - 2), (Bytes{0x03, 0xE4, 0x18}));  // 1000 * 255 = 255000
  // The final block after one full group: number 1 + 1 = 2, no data and so a sum of zero, and the
  // trailer of block 0 repeated.
  EXPECT_EQ(port.WriteCalls().back(), (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
}

TEST_F(SendImageTest, HeaderCarriesLengthNameAndLocalTimeWithItsPauses) {
  // The fixed zone makes the header's hour independent of the machine running the test. POSIX zone
  // strings count westward as positive, hence the minus sign; 13:05 UTC becomes 14:05.
  ScopedTimeZone zone("FKT-1");  // one hour east of UTC, no summer time
  struct Case {
    std::string name;
    Bytes nameField;
  };
  // The name field is 21 bytes, filled up with zeros. A name of 21 characters or more fills it
  // entirely and leaves no terminating zero: the 25 letters end at 'U'.
  const std::vector<Case> cases = {
      {"abc", Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K',
                                          'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U'}},
      {"K\xC3\xA4se.eep", Bytes{'K', 0xE4, 's', 'e', '.', 'e', 'e', 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // A server file stored under a code page 1252 name is not UTF-8: its
      // bytes reach the device as the server sent them, 0xE4 included.
      {"Ger\xE4t.bin", Bytes{'G', 'e', 'r', 0xE4, 't', '.', 'b', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Z\xE4hlerstand_Version_2024.bin", Bytes{'Z', 0xE4, 'h', 'l', 'e', 'r', 's', 't', 'a', 'n', 'd',
                                                '_', 'V', 'e', 'r', 's', 'i', 'o', 'n', '_', '2'}},
      // UTF-8 of 28 bytes: converted first, then cut to 21 single-byte
      // characters, so no character is cut in half.
      {"Gr\xC3\xB6\xC3\x9F" "en\xC3\xA4nderung_\xC3\x9C" "bersicht.bin",
       Bytes{'G', 'r', 0xF6, 0xDF, 'e', 'n', 0xE4, 'n', 'd', 'e', 'r', 'u', 'n', 'g', '_', 0xDC, 'b', 'e', 'r', 's', 'i'}},
      // Text 1252 cannot carry becomes '?'; the Euro sign it can.
      {"\xCE\xA9-\xE2\x82\xAC.bin", Bytes{'?', '-', 0x80, '.', 'b', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialPort casePort;
    // A clock of its own for each case, since the pauses are compared as a complete list and a
    // shared clock would carry over those of earlier cases.
    test::FakeClock caseClock;
    SerialLink caseLink(casePort, feedback, caseClock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    PutImage(70000);
    // The header answer 0xA5 ends the exchange as taken without a block being sent, so the 35
    // bytes of command and header are the whole traffic although the image has 70000.
    casePort.Script({FakeSerialPort::Expect(kWriteImageCommand, {0xAA}), FakeSerialPort::ExpectAny(kHeaderSize, {0xA5})});

    ASSERT_TRUE(SendImage(caseLink, Framed(), c.name, kFileTime).Taken());

    const Bytes written = casePort.Written();
    ASSERT_EQ(written.size(), 5 + kHeaderSize);
    Bytes expected = {0x01, 0x11, 0x70};  // 70000, most significant byte first
    expected.insert(expected.end(), c.nameField.begin(), c.nameField.end());
    // Day, month, year, hour, minute, second, with 2009 sent as 29.
    expected.insert(expected.end(), {7, 3, 29, 14, 5, 9});  // 2009-03-07 14:05:09 local time
    EXPECT_EQ(Bytes(written.begin() + 5, written.end()), expected);

    // Thirty pauses of 1 ms, matching the 30 header bytes, and one of 10 ms after the third, where
    // the length ends and the name begins.
    std::vector<std::chrono::milliseconds> pauses = {1ms, 1ms, 1ms, 10ms};
    pauses.insert(pauses.end(), 27, 1ms);
    EXPECT_EQ(caseClock.Pauses(), pauses);  // 0xA5: no settling pause at the end
  }
  EXPECT_TRUE(feedback.Positions().empty());  // 0xA5 leaves the progress bar alone
}

TEST_F(SendImageTest, HandshakeFailuresLeaveTheWriteNotStartedAndSendNoBlock) {
  struct Case {
    const char* what;
    std::vector<FakeSerialPort::Step> script;
    // Shows how far the exchange got: 5 for the command alone, 35 with the header. A larger count
    // would mean that image data went out after a failed handshake.
    std::size_t bytesWritten;
  };
  const std::vector<Case> cases = {
      {"no answer to the command", {FakeSerialPort::Expect(kWriteImageCommand, {})}, 5},
      {"wrong answer to the command", {FakeSerialPort::Expect(kWriteImageCommand, {0x00})}, 5},
      {"no answer to the header",
       {FakeSerialPort::Expect(kWriteImageCommand, {0xAA}), FakeSerialPort::ExpectAny(kHeaderSize, {})},
       5 + kHeaderSize},
      {"other answer to the header",
       {FakeSerialPort::Expect(kWriteImageCommand, {0xAA}), FakeSerialPort::ExpectAny(kHeaderSize, {0x3F})},
       5 + kHeaderSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPort casePort;
    test::RecordingFeedback caseFeedback;
    SerialLink caseLink(casePort, caseFeedback, clock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    PutImage(3508);
    casePort.Script(c.script);

    EXPECT_EQ(SendImage(caseLink, Framed(), "5.eep", kFileTime).end, ImageWriteEnd::kNotStarted);

    EXPECT_EQ(casePort.Written().size(), c.bytesWritten);
    EXPECT_TRUE(caseFeedback.Messages().empty());
    EXPECT_FALSE(caseFeedback.Notes().empty());  // the reason, for the command line
  }
}

TEST_F(SendImageTest, ImagesTheLengthFieldCannotCarryAreRefusedBeforeAnyByte) {
  // Two bytes is the shortest image the layout test sends, all trailer and no data, so 0 and 1
  // fall below it. 0x1000000 is one more than three length bytes can express (0xFFFFFF).
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{0x1000000}}) {
    SCOPED_TRACE(length);
    // Borrows the transfer buffer for its size, which spares building a 16 MB image. The buffer
    // must hold at least 0x1000000 bytes for first() to be valid.
    EXPECT_EQ(SendImage(link, buffers.Transfer().first(length), "5.eep", kFileTime).end, ImageWriteEnd::kNotStarted);
  }
  EXPECT_EQ(port.PurgeCount(), 0);
  EXPECT_TRUE(port.WriteCalls().empty());
  EXPECT_EQ(feedback.Notes().size(), 3u);
}

// A block is sent at most ten times. Full blocks report ERROR_01 for each failed sending and
// ERROR_02 when given up; the final block stays quiet about refusals and reports a single
// ERROR_022 when given up.
TEST_F(SendImageTest, BlockAnswersDecideBetweenGoingOnResendingAndAbandoning) {
  // L = 3508: full blocks 0, 1, 2 of 1007 bytes on the wire, final block 4
  // of 507. Each sending gets the answer listed (empty: silence).
  struct Sending {
    int number;
    Bytes answer;
  };
  struct Case {
    const char* what;
    std::vector<Sending> sendings;
    ImageWriteEnd end;
    std::vector<std::string> messages;
    // Only a block the host stops sending leaves the device waiting for it;
    // one the device abandoned (0x00 or silence) does not.
    DeviceAfterWrite after = DeviceAfterWrite::kReady;
  };
  const Bytes silence;
  auto repeated = [](int number, int times, Bytes answer) {
    return std::vector<Sending>(static_cast<std::size_t>(times), Sending{number, std::move(answer)});
  };
  auto join = [](std::vector<Sending> first, const std::vector<Sending>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  constexpr ImageWriteEnd kTaken = ImageWriteEnd::kTaken;
  constexpr ImageWriteEnd kAbandoned = ImageWriteEnd::kBlockAbandoned;
  const std::vector<std::string> tenRefusals(10, "ERROR_01");
  // Also fits nine refusals followed by 0x00: the tenth sending fails as well and adds its own
  // ERROR_01 before ERROR_02.
  std::vector<std::string> tenRefusalsAbandoned = tenRefusals;
  tenRefusalsAbandoned.push_back("ERROR_02");

  const std::vector<Case> cases = {
      {"every block taken", {{0, {kP}}, {1, {kP}}, {2, {kP}}, {4, {kP}}}, kTaken, {}},
      {"block 1 refused once, then taken", {{0, {kP}}, {1, {0x3F}}, {1, {kP}}, {2, {kP}}, {4, {kP}}}, kTaken, {"ERROR_01"}},
      {"block 1 abandoned", {{0, {kP}}, {1, {0x00}}}, kAbandoned, {"ERROR_01", "ERROR_02"}},
      {"block 1 not answered", {{0, {kP}}, {1, silence}}, kAbandoned, {"ERROR_01", "ERROR_02"}},
      {"final block refused once, then taken", {{0, {kP}}, {1, {kP}}, {2, {kP}}, {4, {0x3F}}, {4, {kP}}}, kTaken, {}},
      {"final block abandoned", {{0, {kP}}, {1, {kP}}, {2, {kP}}, {4, {0x00}}}, kAbandoned, {"ERROR_022"}},
      {"final block not answered", {{0, {kP}}, {1, {kP}}, {2, {kP}}, {4, silence}}, kAbandoned, {"ERROR_022"}},
      {"block 0 refused ten times", repeated(0, 10, {0x3F}), kAbandoned, tenRefusalsAbandoned, DeviceAfterWrite::kAwaitingBlock},
      {"block 1 refused nine times, then abandoned", join({{0, {kP}}}, join(repeated(1, 9, {0x3F}), {{1, {0x00}}})), kAbandoned,
       tenRefusalsAbandoned},
      {"block 0 taken at the tenth sending", join(repeated(0, 9, {0x3F}), {{0, {kP}}, {1, {kP}}, {2, {kP}}, {4, {kP}}}), kTaken,
       std::vector<std::string>(9, "ERROR_01")},
      {"final block refused ten times", join({{0, {kP}}, {1, {kP}}, {2, {kP}}}, repeated(4, 10, {0x3F})), kAbandoned,
       {"ERROR_022"}, DeviceAfterWrite::kAwaitingBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPort casePort;
    test::RecordingFeedback caseFeedback;
    test::FakeClock caseClock;
    SerialLink caseLink(casePort, caseFeedback, caseClock);
    ASSERT_TRUE(caseLink.OpenPort("/dev/fake").has_value());
    PutImage(3508);
    auto script = Handshake();
    std::vector<int> expectedNumbers;
    for (const Sending& sending : c.sendings) {
      // Block 4 is the short one: 500 data bytes plus 7. The wrong size here would leave the
      // script out of step with the sender.
      script.push_back(FakeSerialPort::ExpectAny(sending.number == 4 ? 507 : 1007, sending.answer));
      expectedNumbers.push_back(sending.number);
    }
    casePort.Script(script);

    const ImageWriteOutcome written = SendImage(caseLink, Framed(), "5.eep", kFileTime);
    EXPECT_EQ(written.end, c.end);
    EXPECT_EQ(written.deviceAfter, c.after);

    EXPECT_TRUE(casePort.ScriptDone());
    std::vector<int> sentNumbers;
    for (const SentBlock& block : SentBlocks(casePort)) sentNumbers.push_back(block.number);
    EXPECT_EQ(sentNumbers, expectedNumbers);  // nothing after an abandoned block
    EXPECT_EQ(caseFeedback.MessageTexts(), c.messages);
    for (const auto& message : caseFeedback.Messages()) EXPECT_EQ(message.kind, MessageKind::kFailure);
    // The last pause tells the outcomes apart: 1000 ms after a completed transfer, otherwise
    // something else, such as the 1 ms that closes the header.
    const bool settled = !caseClock.Pauses().empty() && caseClock.Pauses().back() == 1000ms;
    EXPECT_EQ(settled, c.end == kTaken);  // the settling pause only after success
    if (c.end == kAbandoned) {
      // An abandoned case here ends in one of two states: the host gave up after ten refusals and
      // the device still expects the block, or the device itself broke off by 0x00 or silence.
      const char* note = c.after == DeviceAfterWrite::kAwaitingBlock ? "10-mal abgelehnt" : "vom FK abgebrochen";
      EXPECT_NE(caseFeedback.NoteText().find(note), std::string::npos) << caseFeedback.NoteText();
    }
  }
}

TEST_F(SendImageTest, RefusedBlockIsResentUnchanged) {
  PutImage(3508);
  auto script = Handshake();
  script.push_back(FakeSerialPort::ExpectAny(1007, {0x3F}));
  script.push_back(FakeSerialPort::ExpectAny(1007, {kP}));
  script.push_back(FakeSerialPort::ExpectAny(1007, {kP}));
  script.push_back(FakeSerialPort::ExpectAny(1007, {kP}));
  script.push_back(FakeSerialPort::ExpectAny(507, {kP}));
  port.Script(script);

  ASSERT_TRUE(SendImage(link, Framed(), "5.eep", kFileTime).Taken());

  const auto& calls = port.WriteCalls();
  // Compares the complete writes, so number, data, sum and trailer must all be the same in both
  // sendings.
  EXPECT_EQ(calls[1 + kHeaderSize], calls[2 + kHeaderSize]);
}

TEST_F(SendImageTest, UnpluggedDeviceMidTransferIsAbandonedNotSuccess) {
  PutImage(3508);
  auto script = Handshake();
  script.push_back(FakeSerialPort::ExpectAny(1007, {kP}));
  // Accepts block 1 (1007 bytes of any value), gives no answer and then drops the line.
  script.push_back(FakeSerialPort::Step{{}, 1007, {}, true, "line dies after block 1"});
  port.Script(script);

  const ImageWriteOutcome written = SendImage(link, Framed(), "5.eep", kFileTime);
  EXPECT_EQ(written.end, ImageWriteEnd::kBlockAbandoned);
  const DeviceAfterWrite deviceAfter = written.deviceAfter;

  // A lost line is no refusal by the device: no block message box, one
  // note in the port's words, and the caller learns not to try again.
  EXPECT_TRUE(feedback.MessageTexts().empty());
  ASSERT_EQ(feedback.Notes().size(), 1u);
  EXPECT_NE(feedback.Notes()[0].find("5.eep"), std::string::npos) << feedback.Notes()[0];
  EXPECT_EQ(deviceAfter, DeviceAfterWrite::kLineLost);
  // The loss is noticed from the port's error and not by waiting for an answer that cannot come.
  EXPECT_EQ(port.TimeoutCount(), 0);
  // The progress ends after the one block that was taken.
  const auto positions = feedback.Positions();
  ASSERT_GE(positions.size(), 2u);
  // 1002 is block 0 with its trailer; block 1 was written but not confirmed, so it does not count.
  // The maximum is taken because the last position need not be the highest.
  EXPECT_EQ(*std::max_element(positions.begin(), positions.end()), 1002u);
}

TEST_F(SendImageTest, ProgressCountsBytesOfTheFramedImage) {
  PutImage(700000);
  auto script = Handshake();
  for (int block = 0; block < 698; ++block) script.push_back(FakeSerialPort::ExpectAny(1007, {kP}));
  // 698 full groups cover 699396 bytes and leave 604: 602 of data and 2 of trailer, which makes a
  // final write of 609 bytes.
  script.push_back(FakeSerialPort::ExpectAny(7 + 700000 - 698 * 1002 - 2, {kP}));
  port.Script(script);

  ASSERT_TRUE(SendImage(link, Framed(), "5.eep", kFileTime).Taken());

  EXPECT_EQ(feedback.Ranges(), std::vector<std::uint64_t>{700000});
  const auto positions = feedback.Positions();
  ASSERT_GE(positions.size(), 2u);
  EXPECT_EQ(positions[positions.size() - 2], 700000u);
  EXPECT_EQ(positions.back(), 0u);
  // The last position is left out because it is the 0 that clears the bar after 700000.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end() - 1));
}

}  // namespace
}  // namespace fw
