#include "device/image_header.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "core/text.h"

namespace fw {
namespace {

constexpr int kDeviceEpochYear = 1980;

}  // namespace

ImageHeader MakeImageHeader(std::uint32_t framedLength, std::string_view name,
                            std::chrono::system_clock::time_point fileTime) {
  ImageHeader header{};
  header[0] = static_cast<std::uint8_t>(framedLength >> 16);
  header[1] = static_cast<std::uint8_t>(framedLength >> 8);
  header[2] = static_cast<std::uint8_t>(framedLength);

  const std::string wireName = Utf8ToCp1252(name);
  std::copy_n(wireName.begin(), std::min<std::size_t>(wireName.size(), protocol::kImageNameSize), header.begin() + 3);

  const std::time_t seconds = std::chrono::system_clock::to_time_t(fileTime);
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) {
    header[24] = static_cast<std::uint8_t>(local.tm_mday);
    header[25] = static_cast<std::uint8_t>(local.tm_mon + 1);
    header[26] = static_cast<std::uint8_t>(local.tm_year + 1900 - kDeviceEpochYear);
    header[27] = static_cast<std::uint8_t>(local.tm_hour);
    header[28] = static_cast<std::uint8_t>(local.tm_min);
    header[29] = static_cast<std::uint8_t>(local.tm_sec);
  }
  return header;
}

}  // namespace fw
