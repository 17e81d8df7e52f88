#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_win32/win32_dialog.h"
#include "cli/cli_context.h"
#include "core/wide_text.h"

namespace {

// The arguments as the user typed them, in UTF-8: main()'s argv has passed
// through the ANSI code page, which loses every character outside it (a
// path with "ł" or "€") and turns umlauts into bytes the rest of the program
// would take for broken UTF-8.
std::vector<std::string> Utf8Arguments() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(fw::Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// A C stream whose standard handle the starter did not pass goes to the
// console; one it did pass (a pipe, a file, ferrowick.com's console) stays.
// A GUI program started without handles may hold stale values, which name
// no file at all.
void ToConsoleIfMissing(DWORD which, std::FILE* stream, const char* device, const char* mode) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN) return;
  if (std::freopen(device, mode, stream) != nullptr) std::setvbuf(stream, nullptr, stream == stderr ? _IONBF : _IOLBF, 0);
}

// ferrowick.exe is a GUI program: a double-click opens the dialog and no
// console window beside it. A command takes the console of whoever started
// it (ferrowick.com, or cmd.exe for "ferrowick.exe COMMAND"), so that its
// output, Ctrl-C and the console's close box reach it there.
bool AttachToStartersConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  ToConsoleIfMissing(STD_INPUT_HANDLE, stdin, "CONIN$", "r");
  ToConsoleIfMissing(STD_OUTPUT_HANDLE, stdout, "CONOUT$", "w");
  ToConsoleIfMissing(STD_ERROR_HANDLE, stderr, "CONOUT$", "w");
  return true;
}

}  // namespace

// One program file for the dialog and the command line, as on Linux: a
// command runs on the command line, no command opens the dialog.
int main() {
  std::vector<std::string> arguments = Utf8Arguments();
  // Without arguments only the dialog can follow; it must not hold a
  // console, whose closing would end it in the middle of a transfer.
  const bool attached = arguments.size() > 1 && AttachToStartersConsole();
  // Everything this program prints is UTF-8 (the German texts included).
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  return fw::RunProgramEntry(argc, argv.data(), [attached](const fw::DialogStartOptions& options) {
    // Options without a command (--settings, --trace) open the dialog too.
    if (attached) ::FreeConsole();
    // The show state the starter asked for (minimised from a shortcut).
    STARTUPINFOW startup{};
    ::GetStartupInfoW(&startup);
    const int showCommand = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
    return fw::RunWin32Dialog(::GetModuleHandleW(nullptr), showCommand, options);
  });
}
