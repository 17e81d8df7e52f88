#include "device/image_header.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_time_zone.h"

namespace fw {
namespace {

using test::ScopedTimeZone;

using std::chrono::seconds;
using std::chrono::sys_seconds;


// Offsets 24..29 of the header: day, month, year - 1980, hour, minute, second.
struct HeaderDate {
  int day, month, yearSince1980, hour, minute, second;
  bool operator==(const HeaderDate&) const = default;
};

HeaderDate DateIn(const ImageHeader& header) {
  return {header[24], header[25], header[26], header[27], header[28], header[29]};
}

HeaderDate HeaderDateOf(sys_seconds time) { return DateIn(MakeImageHeader(1002, "x", time)); }

constexpr HeaderDate kFirstDate{1, 1, 0, 0, 0, 0};
constexpr HeaderDate kLastDate{31, 12, 255, 23, 59, 59};

// 1980-01-01 00:00:00 and 2235-12-31 23:59:59 as UTC seconds; each zone moves
// both by its standard offset (neither day falls in summer time north of
// the equator).
constexpr long long kFirstUtc = 315532800;
constexpr long long kLastUtc = 8394105599;

struct ZoneCase {
  const char* zone;
  long long utcOffsetSeconds;  // local = UTC + offset
};

constexpr ZoneCase kZones[] = {
    {"UTC0", 0},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 3600},
    {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600},
    {"<+14>-14", 14 * 3600},
};

TEST(ImageHeaderTime, BothEndsOfTheSpanAreEncodedAndOneSecondBeyondIsRefusedInEveryZone) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime reads TZ without POSIX zone names or rules, so these zones cannot be set";
#endif
  for (const ZoneCase& c : kZones) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    const sys_seconds first{seconds(kFirstUtc - c.utcOffsetSeconds)};
    const sys_seconds last{seconds(kLastUtc - c.utcOffsetSeconds)};

    EXPECT_EQ(EarliestImageHeaderTime(), first);
    EXPECT_EQ(LatestImageHeaderTime(), last);
    EXPECT_EQ(HeaderDateOf(first), kFirstDate);
    EXPECT_EQ(HeaderDateOf(last), kLastDate);
    EXPECT_EQ(FitImageHeaderTime(first), HeaderTimeFit::kFits);
    EXPECT_EQ(FitImageHeaderTime(last), HeaderTimeFit::kFits);
    EXPECT_EQ(FitImageHeaderTime(first - seconds(1)), HeaderTimeFit::kTooEarly);
    EXPECT_EQ(FitImageHeaderTime(last + seconds(1)), HeaderTimeFit::kTooLate);
    EXPECT_EQ(ShowLocalTime(first), "1980-01-01 00:00:00");
    EXPECT_EQ(ShowLocalTime(last), "2235-12-31 23:59:59");
  }
}

TEST(ImageHeaderTime, TimesOutsideTheSpanBecomeItsNearestEndNeverAnotherYear) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* label;
    sys_seconds time;
    HeaderDate expected;
  };
  const sys_seconds first = EarliestImageHeaderTime();
  const sys_seconds last = LatestImageHeaderTime();
  const Case cases[] = {
      // The year byte would have wrapped: 1979 to 255, 2236 to 0.
      {"one second before 1980", first - seconds(1), kFirstDate},
      {"the epoch", sys_seconds{}, kFirstDate},
      {"one second after 2235", last + seconds(1), kLastDate},
      // A year the nanosecond clock cannot hold; whole seconds can.
      {"year 3000", sys_seconds{seconds(32503680000)}, kLastDate},
      {"1900", sys_seconds{seconds(-2208988800)}, kFirstDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(FitImageHeaderTime(c.time), HeaderTimeFit::kFits);
    const sys_seconds nearest = NearestImageHeaderTime(c.time);
    EXPECT_TRUE(nearest == first || nearest == last);
    EXPECT_EQ(DateIn(MakeImageHeader(1002, "x", nearest)), c.expected);
  }
  // MakeImageHeader brings a time outside the span in by itself.
  EXPECT_EQ(DateIn(MakeImageHeader(1002, "x", std::chrono::system_clock::time_point(first - seconds(1)))),
            kFirstDate);
  EXPECT_EQ(DateIn(MakeImageHeader(1002, "x", std::chrono::system_clock::time_point(last + seconds(1)))), kLastDate);
  // Half a second past the last one is still that second.
  EXPECT_EQ(DateIn(MakeImageHeader(1002, "x", std::chrono::system_clock::time_point(last) +
                                                  std::chrono::milliseconds(500))),
            kLastDate);
}

TEST(ImageHeaderTime, ATimeInsideTheSpanIsSentAsItIs) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2009-03-07 13:05:09 UTC is 14:05:09 in Central European time.
  const sys_seconds time{seconds(1236431109)};
  EXPECT_EQ(FitImageHeaderTime(time), HeaderTimeFit::kFits);
  EXPECT_EQ(NearestImageHeaderTime(time), time);
  EXPECT_EQ(HeaderDateOf(time), (HeaderDate{7, 3, 29, 14, 5, 9}));
}

}  // namespace
}  // namespace fw
