#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "cli/terminal.h"

namespace fw {

bool IsTerminal(Stream stream) {
  return isatty(stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

int TerminalColumns() {
  constexpr int kNarrowest = 40;
  int columns = 0;
  winsize size{};
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    columns = size.ws_col;
  } else {
    columns = ColumnsFromEnvironment(80);
  }
  return std::max(columns, kNarrowest);
}

}  // namespace fw
