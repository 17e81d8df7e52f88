#pragma once

#include <string>
#include <vector>

namespace fw::test {

// The lines a terminal shows after `bytes`, played on a list of lines: the
// cursor movements a redrawn block uses (ESC [ N A up N lines, carriage
// return, ESC [ J erase to the end of the screen, line feed) and colours
// (ESC [ … m, dropped). Any other escape sequence fails the test, so a stray
// one shows.
std::vector<std::string> ScreenAfter(const std::string& bytes);

}  // namespace fw::test
