// fk-sim receiving image writes from a raw host on the real pseudo-terminal.

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace fw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using std::chrono::milliseconds;

// The dropped-file framing: groups of 1000 bytes, each followed by 0xFF 0xFF,
// then every byte inverted.
Bytes FrameAsDropped(const Bytes& image) {
  Bytes framed;
  for (std::size_t start = 0; start < image.size(); start += 1000) {
    const std::size_t end = std::min(image.size(), start + 1000);
    framed.insert(framed.end(), image.begin() + start, image.begin() + end);
    framed.push_back(0xFF);
    framed.push_back(0xFF);
  }
  for (std::uint8_t& byte : framed) byte = static_cast<std::uint8_t>(~byte);
  return framed;
}

// One block on the wire: number (2 bytes, high first), data, sum (3 bytes,
// high first), two trailer bytes.
struct Block {
  int number;
  Bytes data;
  Bytes trailer;

  Bytes Wire() const {
    Bytes wire = {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
    wire.insert(wire.end(), data.begin(), data.end());
    const unsigned sum = std::accumulate(data.begin(), data.end(), 0u);
    wire.push_back(static_cast<std::uint8_t>(sum >> 16));
    wire.push_back(static_cast<std::uint8_t>(sum >> 8));
    wire.push_back(static_cast<std::uint8_t>(sum));
    wire.insert(wire.end(), trailer.begin(), trailer.end());
    return wire;
  }
};

// The blocks a host cuts from a framed buffer of L bytes: f = L / 1002 full
// groups numbered 0..f-1, then the final block numbered f + 1 with
// r = L - 1002 f - 2 data bytes (none when r <= 0) and the buffer's last two bytes.
std::vector<Block> CutBlocks(const Bytes& framed) {
  const std::size_t length = framed.size();
  const std::size_t full = length / 1002;
  std::vector<Block> blocks;
  for (std::size_t k = 0; k < full; ++k) {
    const auto group = framed.begin() + static_cast<std::ptrdiff_t>(1002 * k);
    blocks.push_back({static_cast<int>(k), Bytes(group, group + 1000), Bytes(group + 1000, group + 1002)});
  }
  const long rest = static_cast<long>(length) - static_cast<long>(1002 * full) - 2;
  Block last{static_cast<int>(full + 1), {}, Bytes(framed.end() - 2, framed.end())};
  if (rest > 0) last.data.assign(framed.begin() + static_cast<std::ptrdiff_t>(1002 * full), framed.end() - 2);
  blocks.push_back(last);
  return blocks;
}

Bytes Header(std::size_t length, const std::string& name) {
  Bytes header = {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length)};
  Bytes nameField(21, 0);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 21), nameField.begin());
  header.insert(header.end(), nameField.begin(), nameField.end());
  header.insert(header.end(), {7, 3, 29, 14, 5, 9});  // 2009-03-07 14:05:09
  return header;
}

struct WriteLog {
  std::uint8_t headerAnswer = 0;
  std::vector<std::pair<int, int>> answers;  // block number, answer (-1: none)
};

// A host's image write. `tamper` may change a block's wire bytes for a given
// attempt (0 for the first sending). Stops at 0x00, silence or 5 attempts.
WriteLog SendImage(RawPort& port, const Bytes& framed, const std::string& name,
                   const std::function<void(int number, int attempt, Bytes& wire)>& tamper = {}) {
  WriteLog log;
  port.SendCommand(0x55);
  if (port.Read(1) != Bytes{0xAA}) return log;
  port.Write(Header(framed.size(), name));
  const Bytes headerAnswer = port.Read(1);
  log.headerAnswer = headerAnswer.empty() ? 0 : headerAnswer[0];
  if (log.headerAnswer != 0xA0) return log;
  for (const Block& block : CutBlocks(framed)) {
    for (int attempt = 0;; ++attempt) {
      if (attempt == 5) return log;
      Bytes wire = block.Wire();
      if (tamper) tamper(block.number, attempt, wire);
      port.Write(wire);
      const Bytes answer = port.Read(1, milliseconds(2000));
      log.answers.emplace_back(block.number, answer.empty() ? -1 : answer[0]);
      if (answer.empty() || answer[0] == 0x00) return log;
      if (answer[0] == 0x50) break;
    }
  }
  return log;
}

TEST(SimImageWrite, StoresDroppedImagesByteForByteFramedAndDeframed) {
  struct Case {
    std::size_t imageSize;
    std::vector<int> blocks;
  };
  // Framed lengths 3508 (f = 3, 500 final data bytes), 3006 (a multiple of
  // 1002: the final block has no data and repeats the last trailer), 500
  // (only the final block) and 3 (one data byte).
  const std::vector<Case> cases = {
      {3500, {0, 1, 2, 4}},
      {3000, {0, 1, 2, 4}},
      {498, {1}},
      {1, {1}},
  };
  SimProcess sim(json::object());
  RawPort port(sim.PortPath());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.imageSize);
    const Bytes original = SimGeneratedBytes(c.imageSize);
    const Bytes framed = FrameAsDropped(original);
    const WriteLog log = SendImage(port, framed, "5.eep");
    EXPECT_EQ(log.headerAnswer, 0xA0);
    ASSERT_FALSE(log.answers.empty());
    EXPECT_EQ(log.answers.back().second, 0x50);
    ASSERT_TRUE(sim.WaitFor([&](const auto&) { return sim.Events("image-stored").size() == i + 1; }));

    const auto images = sim.StoredImages();
    ASSERT_EQ(images.size(), i + 1);
    const SimStoredImage& stored = images.back();
    EXPECT_EQ(stored.framed, framed);
    EXPECT_EQ(stored.image, original);
    EXPECT_EQ(stored.framedPath.filename().string(), "00" + std::to_string(i + 1) + "_5.eep.framed");
    EXPECT_EQ(stored.sidecar["length"], framed.size());
    EXPECT_EQ(stored.sidecar["name"], "5.eep");
    EXPECT_EQ(stored.sidecar["day"], 7);
    EXPECT_EQ(stored.sidecar["month"], 3);
    EXPECT_EQ(stored.sidecar["year_since_1980"], 29);
    EXPECT_EQ(stored.sidecar["hour"], 14);
    EXPECT_EQ(stored.sidecar["minute"], 5);
    EXPECT_EQ(stored.sidecar["second"], 9);
    EXPECT_EQ(stored.sidecar["blocks"], json(c.blocks));
    EXPECT_EQ(stored.sidecar["trailers_ok"], true);
  }
}

TEST(SimImageWrite, StoresAServerImageWhoseLastGroupIsShorterThanItsTrailer) {
  // A server file is sent as it is: L = 2005 leaves one byte after two full
  // groups, so the final block's trailer is the last group's second trailer
  // byte and that one byte.
  Bytes framed = SimGeneratedBytes(2005);
  SimProcess sim(json::object());
  RawPort port(sim.PortPath());
  const WriteLog log = SendImage(port, framed, "FW_0123456789_ABCDEFGHIJ");  // cut to 21 characters
  ASSERT_EQ(log.answers.size(), 3u);
  EXPECT_EQ(log.answers[2], std::make_pair(3, 0x50));
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].framed, framed);
  EXPECT_EQ(images[0].sidecar["name"], "FW_0123456789_ABCDEFG");
  Bytes firstTwoGroups;
  for (int k = 0; k < 2; ++k) {
    firstTwoGroups.insert(firstTwoGroups.end(), framed.begin() + 1002 * k, framed.begin() + 1002 * k + 1000);
  }
  for (std::uint8_t& byte : firstTwoGroups) byte = static_cast<std::uint8_t>(~byte);
  EXPECT_EQ(images[0].image, firstTwoGroups);
  EXPECT_EQ(images[0].sidecar["trailers_ok"], false);
}

TEST(SimImageWrite, AnswersABadSumOrNumberWith3FAndTakesTheBlockAgain) {
  SimProcess sim(json::object());
  RawPort port(sim.PortPath());
  const Bytes framed = FrameAsDropped(SimGeneratedBytes(2500));  // blocks 0, 1 and final 3
  const WriteLog log = SendImage(port, framed, "x", [](int number, int attempt, Bytes& wire) {
    if (number == 1 && attempt == 0) wire[2 + 1000 + 2] ^= 0x01;  // low sum byte
    if (number == 3 && attempt == 0) wire[1] = 2;                 // f instead of f + 1
  });
  const std::vector<std::pair<int, int>> expected = {{0, 0x50}, {1, 0x3F}, {1, 0x50}, {3, 0x3F}, {3, 0x50}};
  EXPECT_EQ(log.answers, expected);
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].framed, framed);
  EXPECT_EQ(images[0].sidecar["blocks"], json({0, 1, 1, 2, 3}));
  const auto blocks = sim.Events("block");
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[1]["sum_ok"], false);
  EXPECT_EQ(blocks[3]["expected"], 3);
}

TEST(SimImageWrite, HeaderAnswerA5EndsTheWriteWithoutStoring) {
  SimProcess sim(json::parse(R"({"image_write": {"header_answer": "0xA5"}})"));
  RawPort port(sim.PortPath());
  const WriteLog log = SendImage(port, FrameAsDropped(SimGeneratedBytes(10)), "1.eep");
  EXPECT_EQ(log.headerAnswer, 0xA5);
  ASSERT_TRUE(sim.WaitForEvent("image-header"));
  EXPECT_EQ(sim.Events("image-header")[0]["length"], 12);
  EXPECT_TRUE(sim.StoredImages().empty());
}

TEST(SimImageWrite, HostThatFallsSilentMidImageLeavesTheDeviceReady) {
  SimProcess sim(json::parse(R"({"exchange_timeout_ms": 150})"));
  RawPort port(sim.PortPath());
  port.SendCommand(0x55);
  ASSERT_EQ(port.Read(1), Bytes{0xAA});
  port.Write(Header(5000, "cut"));
  ASSERT_EQ(port.Read(1), Bytes{0xA0});
  port.Write(Bytes(400, 0x11));  // part of block 0, then nothing
  ASSERT_TRUE(sim.WaitForEvent("abandoned"));
  port.SendCommand(0x30);
  EXPECT_EQ(port.Read(23).size(), 23u);
  EXPECT_TRUE(sim.StoredImages().empty()) << "a partial image is never stored";
}

}  // namespace
}  // namespace fw::test
