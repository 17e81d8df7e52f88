#pragma once

#include <string>
#include <string_view>

namespace fw {

// Windows only. The program keeps its texts in UTF-8; the wide Win32 calls
// take and give UTF-16. These two are the one place the two meet.
//
// Neither refuses a text: bytes that are no UTF-8 (a stray 0xFF, a sequence
// cut short) and halves of a surrogate pair without their partner each
// become U+FFFD, as the system converts them without MB_ERR_INVALID_CHARS.
// A window text or a device description then shows the mark where the fault
// was and keeps the rest; a path with it names no file the user has, so the
// call that takes it reports "not found" instead of opening a neighbour.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace fw
