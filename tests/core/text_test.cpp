#include "core/text.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Cp1252, RoundTripsEveryDefinedByte) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string original(1, static_cast<char>(byte));
    const std::string utf8 = Cp1252ToUtf8(original);
    const bool undefined = byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    if (undefined) {
      EXPECT_EQ(utf8, "\xEF\xBF\xBD");
    } else {
      EXPECT_EQ(Utf8ToCp1252(utf8), original);
    }
  }
}

TEST(Cp1252, KnownCharacters) {
  EXPECT_EQ(Cp1252ToUtf8("Z\xE4hler"), "Z\xC3\xA4hler");
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // a CJK character has no 1252 byte
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");         // cut-off sequence
}

TEST(FormatStamp, LocalTimeWithoutSeconds) {
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 2024-03-07 08:05:59 UTC is 09:05 in Central Europe.
  const auto moment = std::chrono::system_clock::from_time_t(1709798759);
  EXPECT_EQ(FormatStamp(moment), "2024.03.07_09.05");
  if (previous) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(HexUpper, TwoDigitsPerByteWithLeadingZeros) {
  EXPECT_EQ(HexUpper(std::string("\x01\xAB\x00\xFF", 4)), "01AB00FF");
}

}  // namespace
}  // namespace fw
