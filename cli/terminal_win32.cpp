#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "cli/terminal.h"

namespace fw {

bool IsTerminal(Stream stream) {
  return _isatty(_fileno(stream == Stream::kOutput ? stdout : stderr)) != 0;
}

int TerminalColumns() {
  constexpr int kNarrowest = 40;
  int columns = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (IsTerminal(Stream::kOutput) && GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
    columns = info.srWindow.Right - info.srWindow.Left + 1;
  } else {
    columns = ColumnsFromEnvironment(80);
  }
  return std::max(columns, kNarrowest);
}

}  // namespace fw
