#include <windows.h>
#include <shellapi.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "core/messages.h"
#include "win32/entry_hooks.h"

namespace {

std::string Utf8FromWide(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(length) - 1);
  return utf8;
}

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
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace

// One program file for the dialog and the command line, as on Linux: a
// command runs on the command line, no command opens the dialog.
int main() {
  try {
    // Everything this program prints is UTF-8 (the German texts included).
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments = Utf8Arguments();
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());

    fw::GlobalOptions options;
    if (const auto status = fw::RunCommandLine(argc, argv.data(), &options)) return *status;
    return fw::RunDialogWithoutCommand(options);
  } catch (const std::exception& e) {
    std::cerr << fw::messages::InternalError(e.what()) << '\n';
    return 1;
  } catch (...) {
    std::cerr << fw::messages::InternalError(std::string(fw::messages::kUnknownException)) << '\n';
    return 1;
  }
}
