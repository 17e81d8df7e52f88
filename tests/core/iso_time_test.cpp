#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"

namespace fw {
namespace {

// Times with a zone, so the expected seconds since 1970 (from `date -u`) hold
// in every local zone; the local forms are tested with a zone in text_test.
TEST(ParseIsoTime, ReadsTheFormsScriptsUse) {
  struct Case {
    const char* text;
    long long secondsSince1970;
  };
  const Case cases[] = {
      {"2009-03-07T14:05:09Z", 1236434709},
      {"2009-03-07 14:05:09Z", 1236434709},       // a blank for the "T"
      {"2009-03-07T14:05:09+01:00", 1236431109},
      {"2009-03-07T14:05:09+1:30", 1236429309},   // one digit where two are usual
      {"2009-03-07T00:30:00-02:30", 1236394800},  // the offset carries into the next day
      {"2009-3-7T9:5:9Z", 1236416709},
      {" 2009- 3- 7T 9: 5: 9Z", 1236416709},       // blanks before a number, as always accepted
      {"2008-02-29T12:00:00Z", 1204286400},        // a leap year
      {"2000-02-29T12:00:00Z", 951825600},         // a century divisible by 400
      {"0001-01-01T00:00:00Z", -62135596800},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IsoTime read = ParseIsoTime(c.text);
    ASSERT_EQ(read.reading, IsoTimeReading::kRead);
    EXPECT_EQ(read.time.time_since_epoch().count(), c.secondsSince1970);
  }
}

TEST(ParseIsoTime, TellsTextThatIsNoTimeFromATimeThatDoesNotExist) {
  struct Case {
    const char* text;
    IsoTimeReading reading;
  };
  const Case cases[] = {
      {"2009-02-29T12:00:00Z", IsoTimeReading::kImpossible},  // not a leap year
      {"1900-02-29T12:00:00Z", IsoTimeReading::kImpossible},  // a century not divisible by 400
      {"2009-02-29T12:00:00", IsoTimeReading::kImpossible},   // refused in local time too
      {"2009-04-31T12:00:00Z", IsoTimeReading::kImpossible},
      {"2009-13-01T12:00:00Z", IsoTimeReading::kImpossible},
      {"2009-00-01T12:00:00Z", IsoTimeReading::kImpossible},
      {"2009--3-01T12:00:00Z", IsoTimeReading::kImpossible},  // a negative month
      {"2009-03-00T12:00:00Z", IsoTimeReading::kImpossible},
      {"0000-01-01T00:00:00Z", IsoTimeReading::kImpossible},
      {"2009-03-07T24:00:00Z", IsoTimeReading::kImpossible},
      {"2009-03-07T12:60:00Z", IsoTimeReading::kImpossible},
      {"2009-03-07T12:00:60Z", IsoTimeReading::kImpossible},
      {"2009-02-30T25:61:61", IsoTimeReading::kImpossible},
      {"2009-03-07T14:05:09+24:00", IsoTimeReading::kImpossible},
      {"2009-03-07T14:05:09+01:60", IsoTimeReading::kImpossible},
      {"", IsoTimeReading::kUnreadable},
      {"gestern", IsoTimeReading::kUnreadable},
      {"2009-03-07", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05", IsoTimeReading::kUnreadable},
      {"2009-03-07X14:05:09", IsoTimeReading::kUnreadable},
      {"20090-03-07T14:05:09", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05:091", IsoTimeReading::kUnreadable},  // a third digit is trailing text
      {"2009-03-07T14:05:09 ", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05:09z", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05:09Zx", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05:09+01", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05:09+01:00x", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05:09 +01:00", IsoTimeReading::kUnreadable},
      {"2009-03-07T14:05:09*01:00", IsoTimeReading::kUnreadable},
      // Trailing garbage wins over an impossible date: the text is no time.
      {"2009-02-30T12:00:00x", IsoTimeReading::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIsoTime(c.text).reading, c.reading);
  }
}

}  // namespace
}  // namespace fw
