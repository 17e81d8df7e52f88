#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "device/image_builder.h"

namespace fw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Since 7 is odd, the values run through all 256 bytes before repeating, and 1000 is no multiple
// of 256. Data shifted by a header, a prefix or a trailer therefore does not match by chance.
Bytes Pattern(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(FramingTest, FramedLengthAddsTwoBytesPerStartedGroup) {
  struct Case {
    std::size_t image, framed;
  };
  // The framed length is the image plus two bytes per group of up to 1000: 1001 bytes make two
  // groups and 1005 bytes, 4112 make five and 4122.
  for (const Case& c : {Case{0, 0}, Case{1, 3}, Case{999, 1001}, Case{1000, 1002}, Case{1001, 1005}, Case{2000, 2004},
                        Case{4112, 4122}, Case{16400, 16434}, Case{kMaxImageLength, 0xFFFFFF}}) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(FramedLength(c.image), c.framed);
  }
  // The limit comes from the framed length, which must fit in 24 bits. One more image byte gives
  // 0x1000000, one past what three bytes can hold.
  EXPECT_GT(FramedLength(kMaxImageLength + 1), std::size_t{0xFFFFFF});
}

TEST(FramingTest, GroupsOfAThousandEachFollowedByTrailerThenInverted) {
  for (const std::size_t length : {std::size_t{1}, std::size_t{999}, std::size_t{1000}, std::size_t{1001},
                                   std::size_t{2000}, std::size_t{4112}}) {
    SCOPED_TRACE(length);
    const Bytes image = Pattern(length);
    Bytes framed(FramedLength(length));
    // Three spare bytes of 0xEE make a write past the framed length visible.
    Bytes output(FramedLength(length) + 3, 0xEE);

    ASSERT_EQ(FrameAndInvert(image, framed, output), FramedLength(length));

    std::size_t at = 0;
    for (std::size_t offset = 0; offset < length; offset += 1000) {
      const std::size_t count = std::min<std::size_t>(1000, length - offset);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(output[at + i], static_cast<std::uint8_t>(255 - image[offset + i])) << "offset " << offset + i;
      }
      at += count;
      // The trailer is inverted with the data, so 00 00 here is FF FF in the framed copy.
      EXPECT_EQ(output[at], 0x00);
      EXPECT_EQ(output[at + 1], 0x00);
      at += 2;
    }
    EXPECT_EQ(output[at], 0xEE);  // nothing written past the framed length
  }
}

// A module read back is compared with the image through its framed copy;
// the trailer pairs must be stepped over, never compared.
TEST(FramingTest, FirstDifferenceFromFramedSkipsTheTrailers) {
  const Bytes image = Pattern(2500);
  Bytes framed(FramedLength(image.size()));
  Bytes inverted(framed.size());
  (void)FrameAndInvert(image, framed, inverted);
  // Flipping one bit guarantees a difference whatever the byte was. The lambda changes a copy, so
  // the image stays intact for the other cases.
  auto changedAt = [&image](std::size_t offset) {
    Bytes module = image;
    module[offset] ^= 0x01;
    return module;
  };
  struct Case {
    const char* label;
    Bytes module;
    std::optional<std::size_t> difference;
  };
  // Results are offsets in the image, not in the framed copy: image byte 1000 lies at framed
  // offset 1002, behind the first trailer. When one side is merely longer, the difference is at
  // the length of the shorter one, such as 2499 for a module one byte short.
  const Case cases[] = {
      {"the image itself", image, std::nullopt},
      {"first byte", changedAt(0), 0},
      {"last byte of the first group", changedAt(999), 999},
      {"first byte of the second group", changedAt(1000), 1000},
      {"last byte", changedAt(2499), 2499},
      {"one byte short", Bytes(image.begin(), image.end() - 1), 2499},
      {"one byte more", [&image] { Bytes longer = image; longer.push_back(0); return longer; }(), 2500},
      {"empty", Bytes{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FirstDifferenceFromFramed(framed, image.size(), c.module), c.difference);
  }
  for (const std::size_t offset : {std::size_t{0}, std::size_t{999}, std::size_t{1000}, std::size_t{2499}}) {
    EXPECT_EQ(ImageByteOfFramed(framed, offset), image[offset]) << offset;
  }
}

// Up to code 128 the code is the lower end of the range divided by 8, with sizes under 64 sharing
// code 4. From 2048 that would be 256, which is 0 in a byte; from 4096 the code is 130, and from
// 8192 there is none.
TEST(SizeCodeTest, BinSizesGetTheCodeOfTheirRange) {
  struct Case {
    std::size_t size;
    std::optional<std::uint8_t> code;
  };
  for (const Case& c : {Case{0, 4}, Case{63, 4}, Case{64, 8}, Case{127, 8}, Case{128, 16}, Case{256, 32},
                        Case{512, 64}, Case{1024, 128}, Case{2047, 128}, Case{2048, 0}, Case{4095, 0},
                        Case{4096, 130}, Case{8191, 130}, Case{8192, std::nullopt}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(SizeCodeForBinSize(c.size), c.code);
  }
}

// Not the inverse of the bin table. A code here stands for 16 times its value, with 0 counting as
// 256 and 130 as an exception, so code 8 announces 128 bytes while a bin of 128 bytes gets code
// 16.
TEST(SizeCodeTest, E2pCodesAnnounceTheirDataCount) {
  struct Case {
    std::uint8_t code;
    std::optional<std::size_t> count;
  };
  for (const Case& c : {Case{4, 64}, Case{8, 128}, Case{16, 256}, Case{32, 512}, Case{64, 1024}, Case{128, 2048},
                        Case{0, 4096}, Case{130, 8192}, Case{1, std::nullopt}, Case{255, std::nullopt}}) {
    // The cast prints a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(DataCountForE2pCode(c.code), c.count);
  }
}

TEST(ModuleHeaderTest, NameIsCutToFifteenBytesAndZeroFilled) {
  const ModuleHeader shortName = MakeModuleHeader(8, "Config");
  EXPECT_EQ(Bytes(shortName.begin(), shortName.end()),
            (Bytes{8, 'C', 'o', 'n', 'f', 'i', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The sixteenth letter, P, is dropped. A name that fills the field has no zero after it, so a
  // reader must stop at fifteen bytes.
  const ModuleHeader longName = MakeModuleHeader(130, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(Bytes(longName.begin(), longName.end()),
            (Bytes{130, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'}));
}

TEST(DroppedNameTest, PiecesFollowTheFirstSeparators) {
  struct Case {
    const char* path;
    const char* fileName;
    const char* moduleName;
    const char* extension;
    const char* e2pName;
  };
  // Folders are cut off first, at either kind of slash, so the underscore in my_dir does not
  // count. Then the first dot ends the name and the first underscore starts the module name:
  // a_b_c.x.y gives "b_c" and "x.y". The e2p name keeps its number but loses what stands before
  // the space.
  for (const Case& c : {
           Case{"3_Config.bin", "3_Config.bin", "Config", "bin", "3_Config"},
           Case{"Dump 2_Config.e2p", "Dump 2_Config.e2p", "Config", "e2p", "2_Config"},
           Case{"image.old.bin", "image.old.bin", "image", "old.bin", "image"},
           Case{"Config.e2p", "Config.e2p", "Config", "e2p", "Config"},
           Case{"/home/tech/my_dir/4_Pumpe.bin", "4_Pumpe.bin", "Pumpe", "bin", "4_Pumpe"},
           Case{"C:\\backup\\a_b\\7_Ventil.BIN", "7_Ventil.BIN", "Ventil", "BIN", "7_Ventil"},
           Case{"README", "README", "README", "", "README"},
           Case{"a_b_c.x.y", "a_b_c.x.y", "b_c", "x.y", "a_b_c"},
       }) {
    SCOPED_TRACE(c.path);
    const DroppedNamePieces pieces = SplitDroppedName(c.path);
    EXPECT_EQ(pieces.fileName, c.fileName);
    EXPECT_EQ(pieces.moduleName, c.moduleName);
    EXPECT_EQ(pieces.extension, c.extension);
    EXPECT_EQ(pieces.e2pName, c.e2pName);
  }
}

class DroppedImageTest : public ::testing::Test {
 protected:
  Bytes Transfer(std::size_t length) {
    const auto transfer = buffers.Transfer();
    return Bytes(transfer.begin(), transfer.begin() + static_cast<std::ptrdiff_t>(length));
  }
  std::uint8_t FrameByte(std::size_t offset) { return buffers.Frame()[offset]; }
  TransferBuffers buffers;
};

TEST_F(DroppedImageTest, BinFileGetsHeaderFramingAndInversion) {
  const Bytes file = Pattern(100);

  auto built = BuildDroppedImage(file, "/tmp/drop/3_Config.bin", DropMode::kModuleImage, buffers);

  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->imageLength, 116u);
  EXPECT_EQ(built->framedLength, 118u);
  EXPECT_EQ(DroppedImageName(4), "5.eep");  // a device of four modules
  // What SendImage gets: the framed, inverted image at the start of the
  // transfer buffer; the framed copy at the start of the frame buffer.
  EXPECT_EQ(built->toSend.data(), buffers.Transfer().data());
  EXPECT_EQ(built->toSend.size(), 118u);
  EXPECT_EQ(built->framed.data(), buffers.Frame().data());
  EXPECT_EQ(built->framed.size(), 118u);
  const Bytes framed = Transfer(118);
  Bytes header(16, 0);
  header[0] = 8;
  std::memcpy(header.data() + 1, "Config", 6);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(framed[i], static_cast<std::uint8_t>(~header[i])) << i;
  EXPECT_EQ(framed[0], 0xF7);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(framed[16 + i], static_cast<std::uint8_t>(~file[i])) << i;
  EXPECT_EQ(framed[116], 0x00);
  EXPECT_EQ(framed[117], 0x00);
  // The frame buffer keeps the framed image before inversion.
  EXPECT_EQ(FrameByte(0), 8);
  EXPECT_EQ(FrameByte(117), 0xFF);
}

TEST_F(DroppedImageTest, ImageLengthFollowsTheRules) {
  auto e2p = [](std::uint8_t code, std::uint8_t byte2, std::size_t dataSize) {
    Bytes file = {code, 0x11, byte2, 0x22};
    const Bytes data = Pattern(dataSize);
    file.insert(file.end(), data.begin(), data.end());
    return file;
  };
  struct Case {
    const char* what;
    Bytes file;
    const char* name;
    DropMode mode;
    std::size_t imageLength;
    std::size_t framedLength;
    std::uint8_t sizeCode;  // header byte 0; unused in raw mode
  };
  const std::vector<Case> cases = {
      {"bin of 63", Pattern(63), "1_A.bin", DropMode::kModuleImage, 79, 81, 4},
      {"bin of 64", Pattern(64), "1_A.bin", DropMode::kModuleImage, 80, 82, 8},
      {"bin of 4095", Pattern(4095), "1_A.bin", DropMode::kModuleImage, 4111, 4121, 0},
      {"bin of 4096", Pattern(4096), "1_A.bin", DropMode::kModuleImage, 4112, 4122, 130},
      {"e2p code 0: 4096 data bytes", e2p(0, 0, 4096), "Dump 2_Config.e2p", DropMode::kModuleImage, 4112, 4122, 0},
      {"e2p byte 2 = 4: 16384 whatever the code", e2p(8, 4, 16384), "2_X.e2p", DropMode::kModuleImage, 16400, 16434, 8},
      {"e2p longer than announced: the rest ignored", e2p(4, 0, 100), "2_X.e2p", DropMode::kModuleImage, 80, 82, 4},
      {"raw 2000", Pattern(2000), "anything.txt", DropMode::kRaw, 2000, 2004, 0},
      {"raw e2p keeps its prefix", e2p(0, 0, 4096), "2_X.e2p", DropMode::kRaw, 4100, 4110, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto built = BuildDroppedImage(c.file, c.name, c.mode, buffers);
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->imageLength, c.imageLength);
    EXPECT_EQ(built->framedLength, c.framedLength);
    EXPECT_EQ(built->toSend.size(), c.framedLength);
    if (c.mode == DropMode::kModuleImage) {
      EXPECT_EQ(built->toSend[0], static_cast<std::uint8_t>(~c.sizeCode));
    } else {
      EXPECT_EQ(built->toSend[0], static_cast<std::uint8_t>(~c.file[0]));
    }
  }
}

TEST_F(DroppedImageTest, E2pDataStartsAfterThePrefixAndTakesTheE2pName) {
  Bytes file = {16, 0, 0, 0};
  const Bytes data = Pattern(256);
  file.insert(file.end(), data.begin(), data.end());

  auto built = BuildDroppedImage(file, "Dump 2_Config.e2p", DropMode::kModuleImage, buffers);

  ASSERT_TRUE(built);
  const Bytes expectedName = {'2', '_', 'C', 'o', 'n', 'f', 'i', 'g'};
  for (std::size_t i = 0; i < expectedName.size(); ++i) EXPECT_EQ(FrameByte(1 + i), expectedName[i]);
  EXPECT_EQ(FrameByte(1 + expectedName.size()), 0);
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(FrameByte(16 + i), data[i]) << i;
}

TEST_F(DroppedImageTest, ModuleNameIsConvertedToCodePage1252AndCutToFifteen) {
  auto built = BuildDroppedImage(Pattern(10), "1_K\xC3\xA4seABCDEFGHIJKLMN.bin", DropMode::kModuleImage, buffers);
  ASSERT_TRUE(built);
  const Bytes expected = {'K', 0xE4, 's', 'e', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'};
  EXPECT_EQ(Bytes(built->framed.begin() + 1, built->framed.begin() + 16), expected);
  EXPECT_EQ(FrameByte(16), Pattern(10)[0]);
}

TEST_F(DroppedImageTest, FileReadIntoEitherBufferIsBuiltTheSame) {
  const Bytes file = Pattern(3000);
  auto fromOwn = BuildDroppedImage(file, "3_Config.bin", DropMode::kModuleImage, buffers);
  ASSERT_TRUE(fromOwn);
  const Bytes expected = Transfer(fromOwn->framedLength);

  for (const bool inTransfer : {true, false}) {
    SCOPED_TRACE(inTransfer ? "file in the transfer buffer" : "file in the frame buffer");
    TransferBuffers other;
    std::uint8_t* where = inTransfer ? other.Transfer().data() : other.Frame().data();
    std::memcpy(where, file.data(), file.size());
    auto built = BuildDroppedImage(std::span<const std::uint8_t>(where, file.size()), "3_Config.bin",
                                   DropMode::kModuleImage, other);
    ASSERT_TRUE(built);
    EXPECT_EQ(Bytes(built->toSend.begin(), built->toSend.end()), expected);
  }
}

TEST_F(DroppedImageTest, RefusalsBuildNothing) {
  struct Case {
    const char* what;
    Bytes file;
    const char* name;
    DropMode mode;
    ErrorCode code;
    const char* mentions;
  };
  const std::vector<Case> cases = {
      {"bin of 8192", Pattern(8192), "1_A.bin", DropMode::kModuleImage, ErrorCode::kTooLarge, "8192"},
      {"e2p shorter than its prefix", Bytes{0, 0, 0}, "1_A.e2p", DropMode::kModuleImage, ErrorCode::kInvalidArgument,
       "Vorspann"},
      {"e2p shorter than its data", Bytes(4 + 4095, 0), "1_A.e2p", DropMode::kModuleImage, ErrorCode::kInvalidArgument,
       "4096"},
      {"e2p with an unknown size code", Bytes{7, 0, 0, 0, 1, 2, 3}, "1_A.e2p", DropMode::kModuleImage,
       ErrorCode::kInvalidArgument, "Größencode 7"},
      {"other extension", Pattern(10), "notes.txt", DropMode::kModuleImage, ErrorCode::kInvalidArgument, "„txt“"},
      {"upper-case BIN", Pattern(10), "1_A.BIN", DropMode::kModuleImage, ErrorCode::kInvalidArgument, "„BIN“"},
      {"no extension", Pattern(10), "README", DropMode::kModuleImage, ErrorCode::kInvalidArgument, "keine Endung"},
      {"empty raw file", Bytes{}, "empty.bin", DropMode::kRaw, ErrorCode::kInvalidArgument, "leer"},
      {"raw image too large", Bytes(kMaxImageLength + 1, 0), "big.img", DropMode::kRaw, ErrorCode::kTooLarge,
       "16743727"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buffers.Transfer()[0] = 0x5A;
    buffers.Frame()[0] = 0xA5;

    auto built = BuildDroppedImage(c.file, c.name, c.mode, buffers);

    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code, c.code);
    EXPECT_NE(built.error().message.find(c.mentions), std::string::npos) << built.error().message;
    EXPECT_EQ(buffers.Transfer()[0], 0x5A);
    EXPECT_EQ(FrameByte(0), 0xA5);
  }
  // The largest image that fits is built.
  auto largest = BuildDroppedImage(Bytes(kMaxImageLength, 0x01), "big.img", DropMode::kRaw, buffers);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->framedLength, 0xFFFFFFu);
}

}  // namespace
}  // namespace fw
