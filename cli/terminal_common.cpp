#include <cstdlib>
#include <string>

#include "cli/terminal.h"

namespace fw {

int ColumnsFromEnvironment(int fallback) {
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr || *columns == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(columns, &end, 10);
  if (*end != '\0' || value <= 0 || value > 1000) return fallback;
  return static_cast<int>(value);
}

bool ColourWanted(Stream stream) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  return IsTerminal(stream);
}

}  // namespace fw
