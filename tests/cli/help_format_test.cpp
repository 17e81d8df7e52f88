#include "cli/help_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw {
namespace {

TEST(WrapText, BreaksAtSpacesKeepsItsOwnLineBreaksAndCountsCharacters) {
  struct Case {
    const char* what;
    const char* text;
    int width;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"fits", "Serial port", 20, "Serial port"},
      {"breaks before the word that would not fit", "one two three four", 9, "one two\nthree\nfour"},
      {"a word longer than a line stands alone", "see docs/json-events.md now", 8, "see\ndocs/json-events.md\nnow"},
      {"its own line breaks stay", "first line\nsecond line", 30, "first line\nsecond line"},
      {"umlauts take one column each", "löschen im FK", 10, "löschen im\nFK"},
      {"an empty text", "", 10, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(WrapText(test.text, test.width), test.expected);
  }
}

TEST(ClosestCommand, SuggestsOnlyWhatIsNearEnoughToBeMeant) {
  const std::vector<std::string> commands = {"ports", "identify", "read-log", "read-module", "update", "backup",
                                             "write", "doctor"};
  struct Case {
    const char* given;
    const char* expected;  // empty: no suggestion
  };
  const std::vector<Case> cases = {
      {"bakcup", "backup"},      // two letters swapped count as one slip
      {"updaet", "update"},
      {"identfy", "identify"},   // one left out
      {"readmodule", "read-module"},
      {"wrte", "write"},
      {"xyzzy", ""},             // nothing like any command
      {"up", ""},                // too short to tell update from the rest
      {"doctor", "doctor"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.given);
    EXPECT_EQ(ClosestCommand(test.given, commands), test.expected);
  }
}

}  // namespace
}  // namespace fw
