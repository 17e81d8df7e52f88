#pragma once

#include <string>
#include <string_view>

namespace fw {

// The program keeps its texts in UTF-8; the wide Win32 calls take UTF-16.
// Bytes that are no UTF-8 become U+FFFD rather than ending the text.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace fw
