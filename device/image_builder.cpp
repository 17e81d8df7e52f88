#include "device/image_builder.h"

#include <algorithm>
#include <cstring>

#include "core/messages.h"
#include "core/text.h"

namespace fw {
namespace {

constexpr std::uint8_t kTrailerByte = 0xFF;
constexpr std::size_t kTrailerSize = 2;
constexpr std::size_t kGroupData = protocol::kBlockDataSize;

// The eight size codes: the data bytes an "e2p" code announces, and the
// largest "bin" file that gets the code (one below the next power of two).
struct SizeCode {
  std::uint8_t code;
  std::size_t dataCount;
  std::size_t largestBinSize;
};
constexpr std::array<SizeCode, 8> kSizeCodes = {{
    {4, 64, 63},
    {8, 128, 127},
    {16, 256, 255},
    {32, 512, 511},
    {64, 1024, 1023},
    {128, 2048, 2047},
    {0, 4096, 4095},
    {130, 8192, 8191},
}};

// "e2p" files: a 4-byte prefix, then the data.
//   0  size code, copied into the module header
//   1  not used
//   2  4 means 16384 data bytes, whatever the size code says
//   3  not used
constexpr std::size_t kE2pPrefixSize = 4;
constexpr std::size_t kE2pLargeMarkOffset = 2;
constexpr std::uint8_t kE2pLargeMark = 4;
constexpr std::size_t kE2pLargeDataCount = 16384;

std::string_view After(std::string_view text, char separator) {
  const auto at = text.find(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

std::string_view Before(std::string_view text, char separator) {
  const auto at = text.find(separator);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// Framing without inversion; `output` holds FramedLength(image.size()).
std::size_t Frame(std::span<const std::uint8_t> image, std::span<std::uint8_t> output) {
  std::size_t at = 0;
  for (std::size_t offset = 0; offset < image.size(); offset += kGroupData) {
    const std::size_t count = std::min(kGroupData, image.size() - offset);
    std::memcpy(output.data() + at, image.data() + offset, count);
    at += count;
    output[at++] = kTrailerByte;
    output[at++] = kTrailerByte;
  }
  return at;
}

// What goes in front of the data and where the data starts in the file.
struct ImagePlan {
  std::size_t headerLength = 0;
  ModuleHeader header{};
  std::size_t dataOffset = 0;
  std::size_t dataCount = 0;
};

Result<ImagePlan> PlanModuleImage(std::span<const std::uint8_t> file, const DroppedNamePieces& pieces) {
  ImagePlan plan;
  plan.headerLength = protocol::kModuleHeaderSize;
  const std::string& name = pieces.fileName;
  if (pieces.extension == "bin") {
    const auto code = SizeCodeForBinSize(file.size());
    if (!code) {
      return Fail(ErrorCode::kTooLarge, messages::BinTooLarge(name, file.size()));
    }
    plan.header = MakeModuleHeader(*code, Utf8ToCp1252(pieces.moduleName));
    plan.dataCount = file.size();
    return plan;
  }
  if (pieces.extension == "e2p") {
    if (file.size() < kE2pPrefixSize) {
      return Fail(ErrorCode::kInvalidArgument,
                  messages::E2pWithoutPrefix(name, file.size()));
    }
    const std::uint8_t code = file[0];
    std::optional<std::size_t> count = DataCountForE2pCode(code);
    if (file[kE2pLargeMarkOffset] == kE2pLargeMark) count = kE2pLargeDataCount;
    if (!count) {
      return Fail(ErrorCode::kInvalidArgument,
                  messages::E2pUnknownSizeCode(name, code));
    }
    if (file.size() - kE2pPrefixSize < *count) {
      return Fail(ErrorCode::kInvalidArgument, messages::E2pShort(name, *count, file.size() - kE2pPrefixSize));
    }
    plan.header = MakeModuleHeader(code, Utf8ToCp1252(pieces.e2pName));
    plan.dataOffset = kE2pPrefixSize;
    plan.dataCount = *count;
    return plan;
  }
  return Fail(ErrorCode::kInvalidArgument, messages::NotAnImageExtension(name, pieces.extension));
}

}  // namespace

std::size_t FramedLength(std::size_t imageLength) {
  return imageLength + kTrailerSize * ((imageLength + kGroupData - 1) / kGroupData);
}

std::size_t FrameAndInvert(std::span<const std::uint8_t> image, std::span<std::uint8_t> framed,
                           std::span<std::uint8_t> inverted) {
  const std::size_t length = Frame(image, framed);
  std::transform(framed.begin(), framed.begin() + static_cast<std::ptrdiff_t>(length), inverted.begin(),
                 [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
  return length;
}

std::uint8_t ImageByteOfFramed(std::span<const std::uint8_t> framed, std::size_t imageOffset) {
  // Every full group before the byte's own adds its two trailer bytes.
  return framed[imageOffset + kTrailerSize * (imageOffset / kGroupData)];
}

std::optional<std::size_t> FirstDifferenceFromFramed(std::span<const std::uint8_t> framed, std::size_t imageLength,
                                                     std::span<const std::uint8_t> module) {
  const std::size_t common = std::min(imageLength, module.size());
  for (std::size_t offset = 0; offset < common; ++offset) {
    if (module[offset] != ImageByteOfFramed(framed, offset)) return offset;
  }
  if (module.size() != imageLength) return common;
  return std::nullopt;
}

std::string DroppedImageName(int moduleCount) { return std::to_string(moduleCount + 1) + ".eep"; }

std::optional<std::uint8_t> SizeCodeForBinSize(std::size_t size) {
  for (const SizeCode& entry : kSizeCodes) {
    if (size <= entry.largestBinSize) return entry.code;
  }
  return std::nullopt;
}

std::optional<std::size_t> DataCountForE2pCode(std::uint8_t code) {
  for (const SizeCode& entry : kSizeCodes) {
    if (entry.code == code) return entry.dataCount;
  }
  return std::nullopt;
}

ModuleHeader MakeModuleHeader(std::uint8_t sizeCode, std::string_view nameCp1252) {
  ModuleHeader header{};
  header[0] = sizeCode;
  const std::size_t count = std::min<std::size_t>(nameCp1252.size(), protocol::kModuleNameSize);
  std::copy_n(nameCp1252.begin(), count, header.begin() + 1);
  return header;
}

DroppedNamePieces SplitDroppedName(std::string_view path) {
  const auto lastSeparator = path.find_last_of("/\\");
  const std::string_view fileName = lastSeparator == std::string_view::npos ? path : path.substr(lastSeparator + 1);
  DroppedNamePieces pieces;
  pieces.fileName = fileName;
  const std::string_view afterUnderscore = After(fileName, '_');
  pieces.moduleName = Before(afterUnderscore, '.');
  const auto dot = afterUnderscore.find('.');
  pieces.extension = dot == std::string_view::npos ? std::string() : std::string(afterUnderscore.substr(dot + 1));
  pieces.e2pName = Before(After(fileName, ' '), '.');
  return pieces;
}

Result<DroppedImage> BuildDroppedImage(std::span<const std::uint8_t> fileBytes, std::string_view fileName,
                                       DropMode mode, TransferBuffers& buffers) {
  const DroppedNamePieces pieces = SplitDroppedName(fileName);
  ImagePlan plan;
  if (mode == DropMode::kRaw) {
    if (fileBytes.empty()) return Fail(ErrorCode::kInvalidArgument, messages::FileIsEmpty(pieces.fileName));
    plan.dataCount = fileBytes.size();
  } else {
    auto planned = PlanModuleImage(fileBytes, pieces);
    if (!planned) return Fail(planned.error());
    plan = *planned;
  }
  const std::size_t imageLength = plan.headerLength + plan.dataCount;
  if (imageLength > kMaxImageLength) {
    // Named by the file's size, as the caller names a file too large to be
    // read at all, so the user sees one rule whatever the size.
    return Fail(ErrorCode::kTooLarge, messages::DroppedFileTooLarge(pieces.fileName, fileBytes.size(),
                                                                    kMaxImageLength - plan.headerLength));
  }

  // The data may already lie in the transfer buffer (the caller read the
  // file there), so it moves before the header is written in front of it.
  const std::span<std::uint8_t> transfer = buffers.Transfer();
  std::memmove(transfer.data() + plan.headerLength, fileBytes.data() + plan.dataOffset, plan.dataCount);
  std::copy_n(plan.header.begin(), plan.headerLength, transfer.begin());

  const std::size_t framedLength = FrameAndInvert(transfer.first(imageLength), buffers.Frame(), transfer);

  DroppedImage image;
  image.imageLength = imageLength;
  image.framedLength = framedLength;
  image.toSend = transfer.first(framedLength);
  image.framed = buffers.Frame().first(framedLength);
  return image;
}

}  // namespace fw
