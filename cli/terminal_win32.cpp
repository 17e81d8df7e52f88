#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "cli/terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace fw {

// The progress line and the colours are escape sequences; a console counts
// as a terminal only once it has agreed to read them (Windows 10 and later).
// An older console shows neither, as a pipe does, instead of printing the
// sequences as text.
bool IsTerminal(Stream stream) {
  std::FILE* file = stream == Stream::kOutput ? stdout : stderr;
  if (_isatty(_fileno(file)) == 0) return false;
  const HANDLE console = GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns() {
  constexpr int kNarrowest = 40;
  int columns = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (_isatty(_fileno(stdout)) != 0 && GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
    columns = info.srWindow.Right - info.srWindow.Left + 1;
  } else {
    columns = ColumnsFromEnvironment(80);
  }
  return std::max(columns, kNarrowest);
}

}  // namespace fw
