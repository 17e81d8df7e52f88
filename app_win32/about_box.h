#pragma once

#include <windows.h>

namespace fw {

// The About box (template 100): icon, version line, maker's notice, OK.
// Runs modally over `owner` and returns when the user closes it.
void ShowAboutBox(HINSTANCE instance, HWND owner);

}  // namespace fw
