#include <ctime>

#include <gtest/gtest.h>

namespace fw {
namespace {

// timegm is glibc's on Linux and our own on Windows (program/posix_compat.h);
// the FTP listing and the image times depend on it, so both must agree
// with these dates, counted by hand from the calendar.
TEST(UtcSeconds, TimegmCountsTheCalendarAndNormalisesFields) {
  const struct {
    const char* name;
    int year, month, day, hour, minute, second;
    long long expected;
    int normalisedYear, normalisedMonth, normalisedDay;
  } cases[] = {
      {"epoch", 1970, 1, 1, 0, 0, 0, 0, 1970, 1, 1},
      {"leap day", 2024, 2, 29, 12, 30, 15, 1709209815, 2024, 2, 29},
      {"century without leap day", 2100, 3, 1, 0, 0, 0, 4107542400, 2100, 3, 1},
      {"last second of 1999", 1999, 12, 31, 23, 59, 59, 946684799, 1999, 12, 31},
      {"day 32 of January is 1 February", 2023, 1, 32, 0, 0, 0, 1675209600, 2023, 2, 1},
      {"month 13 is January of the next year", 2022, 13, 1, 0, 0, 0, 1672531200, 2023, 1, 1},
      {"hour 24 is the next day", 2023, 6, 30, 24, 0, 0, 1688169600, 2023, 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::tm fields{};
    fields.tm_year = c.year - 1900;
    fields.tm_mon = c.month - 1;
    fields.tm_mday = c.day;
    fields.tm_hour = c.hour;
    fields.tm_min = c.minute;
    fields.tm_sec = c.second;
    EXPECT_EQ(static_cast<long long>(::timegm(&fields)), c.expected);
    EXPECT_EQ(fields.tm_year + 1900, c.normalisedYear);
    EXPECT_EQ(fields.tm_mon + 1, c.normalisedMonth);
    EXPECT_EQ(fields.tm_mday, c.normalisedDay);
  }
}

// Before 1970, where Windows' own _mkgmtime gives up.
TEST(UtcSeconds, TimegmCountsBackBefore1970) {
  std::tm fields{};
  fields.tm_year = 1969 - 1900;
  fields.tm_mon = 11;
  fields.tm_mday = 31;
  fields.tm_hour = 23;
  fields.tm_min = 59;
  fields.tm_sec = 0;
  EXPECT_EQ(static_cast<long long>(::timegm(&fields)), -60);
}

}  // namespace
}  // namespace fw
