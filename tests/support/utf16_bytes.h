#pragma once

#include <string>
#include <string_view>

namespace fw::test {

enum class Utf16Order { kLittleEndian, kBigEndian };

// The bytes a Windows editor writes for `text` as UTF-16: the byte order
// mark, then every code unit in the given order.
inline std::string Utf16FileBytes(std::u16string_view text, Utf16Order order = Utf16Order::kLittleEndian) {
  std::string bytes;
  const auto put = [&bytes, order](char16_t unit) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += order == Utf16Order::kLittleEndian ? low : high;
    bytes += order == Utf16Order::kLittleEndian ? high : low;
  };
  put(u'\xFEFF');
  for (const char16_t unit : text) put(unit);
  return bytes;
}

}  // namespace fw::test
