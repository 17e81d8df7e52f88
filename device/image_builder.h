#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/transfer_buffers.h"
#include "device/protocol_codes.h"

namespace fw {

// The framed image, as the image write sends it: the image cut into groups
// of 1000 bytes (the last one shorter), each followed by 0xFF 0xFF, and then
// every byte inverted, so a trailer reads 0x00 0x00 and a byte b reads 255 - b.

// The largest image whose framed length fits the 24-bit length field.
inline constexpr std::size_t kMaxImageLength = 16'743'727;

// L + 2 * ceil(L / 1000).
std::size_t FramedLength(std::size_t imageLength);

// Frames `image` into `framed`, then writes the framed, inverted image into
// `inverted`. Each must hold FramedLength(image.size()) bytes; `framed` must
// not overlap `image`, while `inverted` may be the buffer `image` lies in.
// Returns the framed length.
std::size_t FrameAndInvert(std::span<const std::uint8_t> image, std::span<std::uint8_t> framed,
                           std::span<std::uint8_t> inverted);

// Where a module read back from the device first differs from the image of
// `imageLength` bytes whose framed copy, before inversion, is `framed` (the
// frame buffer after BuildDroppedImage). None when the module holds exactly
// the image; a module of another length differs at the shorter one's end.
// The framed copy serves because the read-back fills the transfer buffer,
// where the image itself stood.
std::optional<std::size_t> FirstDifferenceFromFramed(std::span<const std::uint8_t> framed, std::size_t imageLength,
                                                     std::span<const std::uint8_t> module);

// The image byte at `imageOffset` as its framed copy holds it.
std::uint8_t ImageByteOfFramed(std::span<const std::uint8_t> framed, std::size_t imageOffset);

// The module header's size code for a "bin" file of `size` bytes: 4 up to
// 63 bytes, 8 up to 127, ... 0 up to 4095, 130 up to 8191; none from 8192.
std::optional<std::uint8_t> SizeCodeForBinSize(std::size_t size);

// The data bytes an "e2p" file's size code announces; none for a code
// outside the table.
std::optional<std::size_t> DataCountForE2pCode(std::uint8_t code);

using ModuleHeader = std::array<std::uint8_t, protocol::kModuleHeaderSize>;

// Offset 0 the size code, 1..15 the name (code page 1252 bytes) cut to 15
// bytes and zero-filled.
ModuleHeader MakeModuleHeader(std::uint8_t sizeCode, std::string_view nameCp1252);

// The pieces of a dropped file's name. Each search takes the first
// occurrence; a piece whose separator is missing stays whole.
struct DroppedNamePieces {
  std::string fileName;    // after the last '/' or '\'
  std::string moduleName;  // after the first '_', then before the first '.'
  std::string extension;   // after the first '.' of the part after the first '_'
  std::string e2pName;     // after the first blank, then before the first '.'
};

DroppedNamePieces SplitDroppedName(std::string_view path);

enum class DropMode {
  kModuleImage,  // "bin" and "e2p" files get a module header; other files are refused
  kRaw,          // the file's bytes alone are the image ("alles Droppen")
};

struct DroppedImage {
  std::size_t imageLength = 0;   // L: header and data, before framing
  std::size_t framedLength = 0;
  // The framed, inverted image in the transfer buffer: what SendImage sends.
  std::span<const std::uint8_t> toSend;
  // Its framed copy before inversion in the frame buffer: what a read-back
  // compares the module with (FirstDifferenceFromFramed).
  std::span<const std::uint8_t> framed;
};

// Builds the image of a dropped file in `buffers`: the image in the transfer
// buffer, its framed copy in the frame buffer, and the framed, inverted
// image in the transfer buffer. `fileBytes` may lie in either buffer (the
// caller may read the file there).
//
// Refused, with nothing built and neither buffer touched: a "bin"
// file of 8192 bytes or more, an "e2p" file shorter than its four prefix
// bytes and the data it announces (or with a size code outside the table),
// an empty file in raw mode, any other extension unless raw, and an image
// larger than kMaxImageLength.
Result<DroppedImage> BuildDroppedImage(std::span<const std::uint8_t> fileBytes, std::string_view fileName,
                                       DropMode mode, TransferBuffers& buffers);

// The name a dropped file's image is sent under: "<moduleCount + 1>.eep",
// from the module count of the identification just before the write (the
// count may have changed since the file was dropped).
std::string DroppedImageName(int moduleCount);

}  // namespace fw
