#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace fw {

// A question with the buttons "Ja" and "Nein" from the catalogue, whatever
// language Windows speaks; "Nein" is the default, and Esc answers it.
// Returns true for "Ja".
bool AskYesNo(HWND owner, std::string_view question, const std::wstring& caption);

}  // namespace fw
