#include "core/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

// Texts that are valid on both sides: each way gives the other exactly.
TEST(WideText, ValidTextsConvertExactlyBothWays) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"plain", "COM3", L"COM3"},
      {"umlauts", "B\xC3\xA4" "ckerei \xC3\x96l \xC3\x9C" "berma\xC3\x9F", L"B\u00e4ckerei \u00d6l \u00dcberma\u00df"},
      {"euro sign, three bytes", "\xE2\x82\xAC 12", L"\u20ac 12"},
      // One character outside the basic plane: four bytes, two UTF-16 units.
      {"supplementary plane", "x\xF0\x9F\x98\x80y", std::wstring(L"x") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"y"},
      // A zero inside the text is part of it: lengths travel, not terminators.
      {"zero inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8);
  }
}

// A fault in the input costs the one character, not the text around it.
TEST(WideText, InvalidInputBecomesTheReplacementCharacter) {
  struct Utf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Utf8Case fromUtf8[] = {
      {"byte that is never UTF-8", "a\xFF" "b", L"a\uFFFDb"},
      {"code page 1252 umlaut", "M\xFC" "ller", L"M\uFFFDller"},
      {"sequence cut short at the end", "x\xC3", L"x\uFFFD"},
  };
  for (const Utf8Case& c : fromUtf8) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
  }

  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a" + replacement + "b")
      << "a high surrogate without its low half";
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a") + wchar_t(0xDE00)), "a" + replacement)
      << "a low surrogate without its high half";
}

}  // namespace
}  // namespace fw
