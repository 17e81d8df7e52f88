#include "core/text.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "tests/support/scoped_time_zone.h"
#include "tests/support/utf16_bytes.h"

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

// Without a zone the time is local, read by the zone's own rules: winter
// and summer time, and the hour the clocks skip does not exist.
TEST(ParseIsoTime, ReadsATimeWithoutZoneInLocalTime) {
  const test::ScopedTimeZone centralEurope("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* text;
    IsoTimeReading reading;
    long long secondsSince1970;
  };
  const Case cases[] = {
      {"2009-03-07T14:05:09", IsoTimeReading::kRead, 1236431109},  // 13:05:09Z
      {"2009-07-07T14:05:09", IsoTimeReading::kRead, 1246968309},  // 12:05:09Z
      {"2009-03-29T02:30:00", IsoTimeReading::kImpossible, 0},
      {"2009-03-29T03:30:00", IsoTimeReading::kRead, 1238290200},  // 01:30:00Z
      {"1980-01-01T01:00:00", IsoTimeReading::kRead, 315532800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IsoTime read = ParseIsoTime(c.text);
    ASSERT_EQ(read.reading, c.reading);
    if (c.reading == IsoTimeReading::kRead) {
      EXPECT_EQ(read.time.time_since_epoch().count(), c.secondsSince1970);
    }
  }
}

TEST(HexUpper, TwoDigitsPerByteWithLeadingZeros) {
  EXPECT_EQ(HexUpper(std::string("\x01\xAB\x00\xFF", 4)), "01AB00FF");
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(ShownSafely, EscapesWhatCouldSteerATerminal) {
  struct Case {
    const char* name;
    std::string in;
    LineBreaks breaks;
    std::string out;
    bool validUtf8;
  };
  const Case cases[] = {
      {"plain German text stays", "Ger\xC3\xA4t \xC3\xBC" "ber", LineBreaks::kKeep, "Ger\xC3\xA4t \xC3\xBC" "ber", true},
      {"line feed and tab kept in messages", "a\nb\tc", LineBreaks::kKeep, "a\nb\tc", true},
      {"line feed escaped in the trace", "a\nb", LineBreaks::kEscape, "a\\x0ab", true},
      {"clear screen and window title", "\x1b[2J\x1b]0;owned\x07", LineBreaks::kKeep,
       "\\x1b[2J\\x1b]0;owned\\x07", true},
      {"carriage return and DEL", "x\ry\x7F", LineBreaks::kKeep, "x\\x0dy\\x7f", true},
      {"C1 control as UTF-8", "a\xC2\x9B" "b", LineBreaks::kKeep, "a\\u009bb", true},
      {"lone C1 byte is invalid UTF-8", "a\x9B" "b", LineBreaks::kKeep, "a\\x9bb", false},
      {"overlong slash", "\xC0\xAF", LineBreaks::kKeep, "\\xc0\\xaf", false},
      {"surrogate half", "\xED\xA0\x80", LineBreaks::kKeep, "\\xed\\xa0\\x80", false},
      {"cut sequence at the end", "ok\xE2\x82", LineBreaks::kKeep, "ok\\xe2\\x82", false},
      {"four-byte character stays", "\xF0\x9F\x98\x80", LineBreaks::kKeep, "\xF0\x9F\x98\x80", true},
      // "fw<U+202E>nib.exe" would show as "fwexe.bin".
      {"right-to-left override", "fw\xE2\x80\xAEnib.exe", LineBreaks::kKeep, "fw\\u202enib.exe", true},
      {"isolates and marks", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F", LineBreaks::kKeep, "\\u2066x\\u2069\\u200f", true},
      {"zero width space and byte order mark", "a\xE2\x80\x8B" "b\xEF\xBB\xBF", LineBreaks::kKeep, "a\\u200bb\\ufeff", true},
      {"line separator", "a\xE2\x80\xA8" "b", LineBreaks::kKeep, "a\\u2028b", true},
      {"tag character", "\xF3\xA0\x80\x81", LineBreaks::kKeep, "\\U000e0001", true},
      {"neighbours of the format characters stay", "\xE2\x80\x90\xE2\x80\xAF", LineBreaks::kKeep, "\xE2\x80\x90\xE2\x80\xAF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownSafely(c.in, c.breaks), c.out);
    EXPECT_EQ(IsValidUtf8(c.in), c.validUtf8);
  }
}

TEST(SettingsFileText, ReadsWhatWindowsEditorsSave) {
  using test::Utf16FileBytes;
  using test::Utf16Order;
  // "Bäckerei €" with a character beyond the basic plane, which UTF-16
  // carries as a surrogate pair.
  const std::u16string text = u"[server]\r\nroot = B\u00e4ckerei \u20ac \U0001F600\r\n";
  const std::string utf8 = "[server]\r\nroot = B\xC3\xA4" "ckerei \xE2\x82\xAC \xF0\x9F\x98\x80\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain UTF-8", utf8, utf8},
      {"code page 1252 passes for the line reader", "B\xE4" "ckerei\r\n", "B\xE4" "ckerei\r\n"},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF" + utf8, utf8},
      {"only a UTF-8 mark", "\xEF\xBB\xBF", ""},
      {"UTF-16 little endian", Utf16FileBytes(text), utf8},
      {"UTF-16 big endian", Utf16FileBytes(text, Utf16Order::kBigEndian), utf8},
      {"only a UTF-16 mark", "\xFF\xFE", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = SettingsFileText(c.bytes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, c.text);
  }
}

TEST(SettingsFileText, RefusesBrokenUtf16AndSaysHowToSave) {
  const std::string good = test::Utf16FileBytes(u"$Path\r\n");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"odd length", good + "x"},
      {"high surrogate at the end", test::Utf16FileBytes(u"a\xD83D")},
      {"low surrogate alone", test::Utf16FileBytes(u"a\xDE00z")},
      {"high surrogate before a letter", test::Utf16FileBytes(u"\xD83Dz")},
      {"big endian, odd length", test::Utf16FileBytes(u"ab", test::Utf16Order::kBigEndian) + "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = SettingsFileText(c.bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::kInvalidArgument);
    EXPECT_NE(read.error().message.find("UTF-16"), std::string::npos) << read.error().message;
    EXPECT_NE(read.error().message.find("„UTF-8“"), std::string::npos) << read.error().message;
  }
}

}  // namespace
}  // namespace fw
