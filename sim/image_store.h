#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace fw::sim {

// An image as the host sent it: the header fields and the framed bytes put
// back together in the order they stood in the host's buffer.
struct ReceivedImage {
  std::uint32_t length = 0;               // L from the header
  std::array<std::uint8_t, 21> nameField{};  // as sent, zero-padded
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint8_t yearSince1980 = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::vector<std::uint8_t> framed;        // L bytes
  std::vector<int> blocksSeen;             // every block number received, repetitions included
};

struct StoredImageFiles {
  int seq = 0;
  std::string framedName;
  std::string imageName;
  std::string sidecarName;
};

// The header name as the host sent it, up to its first zero byte.
std::string ImageHeaderName(std::span<const std::uint8_t> nameField);

// The header name up to its first zero byte, reduced to letters, digits,
// '.', '-' and '_' so that it is always one plain file name.
std::string SanitizedImageName(std::span<const std::uint8_t> nameField);

// Undoes the dropped-file framing: groups of 1002 bytes lose their last two
// (trailer) bytes, a shorter last group too, and every byte is inverted.
std::vector<std::uint8_t> DeframeImage(std::span<const std::uint8_t> framed);

// True when every trailer pair of the framing reads 0x00 0x00 (0xFF 0xFF
// before the inversion), as the dropped-file write produces it.
bool TrailersAreInvertedFill(std::span<const std::uint8_t> framed);

// Writes received images into one folder as SEQ_NAME.framed, SEQ_NAME.image
// and SEQ_NAME.json. Numbering continues after the highest number already in
// the folder, so a second run never overwrites the first one's images.
class ImageStore {
 public:
  explicit ImageStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  Result<StoredImageFiles> Store(const ReceivedImage& image);

 private:
  int NextSeq();

  std::filesystem::path m_folder;
  int m_lastSeq = -1;  // not yet scanned
};

}  // namespace fw::sim
