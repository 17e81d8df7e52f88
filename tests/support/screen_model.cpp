/*
 * Replays terminal output byte by byte on a growing list of lines, tracking a row but no column,
 * so a carriage return empties the line at once instead of letting later text overwrite it.
 */
#include "tests/support/screen_model.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace fw::test {

std::vector<std::string> ScreenAfter(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == '\033') {
      // For ESC [ 1 2 A at byte 0, `end` is 4 and `number` becomes "12".
      const std::size_t end = bytes.find_first_not_of("[0123456789;", at + 1);
      if (end == std::string::npos || bytes[at + 1] != '[') {
        ADD_FAILURE() << "an escape sequence the model does not know at byte " << at;
        return lines;
      }
      const std::string number = bytes.substr(at + 2, end - at - 2);
      switch (bytes[end]) {
        case 'A': {
          const std::size_t up = number.empty() ? 1 : std::stoul(number);
          if (up > row) ADD_FAILURE() << "the cursor moved above the first line at byte " << at;
          // `row` is unsigned: 3 up from row 1 must stop at 0, not wrap.
          row -= std::min(up, row);
          break;
        }
        case 'J':
          lines.resize(row + 1);
          lines[row].clear();
          break;
        case 'K':
          lines[row].clear();
          break;
        case 'm':
          break;
        default:
          ADD_FAILURE() << "the escape sequence ESC [" << number << bytes[end] << " at byte " << at;
      }
      at = end;
    } else if (c == '\r') {
      lines[row].clear();
    } else if (c == '\n') {
      ++row;
      if (row == lines.size()) lines.emplace_back();
    } else {
      lines[row] += c;
    }
  }
  // A final line feed opens an empty line that is not reported: "a\n" gives just "a", and empty
  // input gives no lines.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace fw::test
