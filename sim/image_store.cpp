#include "sim/image_store.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "device/protocol_codes.h"

namespace fw::sim {
namespace {

constexpr std::size_t kGroup = protocol::kFramedGroupSize;
constexpr std::size_t kTrailer = kGroup - protocol::kBlockDataSize;

Result<void> WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Fail(ErrorCode::kIoError, "cannot write " + path.string());
  return {};
}

}  // namespace

std::string ImageHeaderName(std::span<const std::uint8_t> nameField) {
  std::string name;
  for (std::uint8_t byte : nameField) {
    if (byte == 0) break;
    name.push_back(static_cast<char>(byte));
  }
  return name;
}

std::string SanitizedImageName(std::span<const std::uint8_t> nameField) {
  std::string name = ImageHeaderName(nameField);
  if (name.empty()) return "unnamed";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    if (!plain) name[i] = '_';
  }
  return name;
}

std::vector<std::uint8_t> DeframeImage(std::span<const std::uint8_t> framed) {
  std::vector<std::uint8_t> image;
  image.reserve(framed.size());
  for (std::size_t start = 0; start < framed.size(); start += kGroup) {
    const std::size_t groupSize = std::min(kGroup, framed.size() - start);
    const std::size_t dataSize = groupSize > kTrailer ? groupSize - kTrailer : 0;
    for (std::size_t i = 0; i < dataSize; ++i) image.push_back(static_cast<std::uint8_t>(~framed[start + i]));
  }
  return image;
}

bool TrailersAreInvertedFill(std::span<const std::uint8_t> framed) {
  for (std::size_t start = 0; start < framed.size(); start += kGroup) {
    const std::size_t end = std::min(start + kGroup, framed.size());
    if (end - start < kTrailer) return false;
    if (framed[end - 1] != 0 || framed[end - 2] != 0) return false;
  }
  return true;
}

int ImageStore::NextSeq() {
  if (m_lastSeq < 0) {
    m_lastSeq = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
      int seq = 0;
      if (std::sscanf(entry.path().filename().c_str(), "%d_", &seq) == 1 && seq > m_lastSeq) m_lastSeq = seq;
    }
  }
  return ++m_lastSeq;
}

Result<StoredImageFiles> ImageStore::Store(const ReceivedImage& image) {
  std::error_code error;
  std::filesystem::create_directories(m_folder, error);
  if (error) return Fail(ErrorCode::kIoError, "cannot create " + m_folder.string() + ": " + error.message());

  StoredImageFiles files;
  files.seq = NextSeq();
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%03d_", files.seq);
  const std::string base = prefix + SanitizedImageName(image.nameField);
  files.framedName = base + ".framed";
  files.imageName = base + ".image";
  files.sidecarName = base + ".json";

  if (auto written = WriteFile(m_folder / files.framedName, image.framed); !written) return Fail(written.error());
  if (auto written = WriteFile(m_folder / files.imageName, DeframeImage(image.framed)); !written) {
    return Fail(written.error());
  }
  const nlohmann::ordered_json sidecar = {
      {"seq", files.seq},
      {"length", image.length},
      {"name", ImageHeaderName(image.nameField)},
      {"day", image.day},
      {"month", image.month},
      {"year_since_1980", image.yearSince1980},
      {"hour", image.hour},
      {"minute", image.minute},
      {"second", image.second},
      {"blocks", image.blocksSeen},
      {"trailers_ok", TrailersAreInvertedFill(image.framed)},
      {"framed", files.framedName},
      {"image", files.imageName},
  };
  const std::string text = sidecar.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (auto written = WriteFile(m_folder / files.sidecarName,
                               {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      !written) {
    return Fail(written.error());
  }
  return files;
}

}  // namespace fw::sim
