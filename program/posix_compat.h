// Included into every source of the Windows build (see the top CMakeLists):
// the few POSIX time functions the shared code calls, so that core/, device/,
// server/ and cli/ stay free of platform branches.
#pragma once

#ifdef __cplusplus
// MinGW-w64's <time.h> declares localtime_r and gmtime_r only when asked.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif
#include <time.h>

// timegm: the UTC broken-down time as seconds since 1970, with fields out of
// range carried over and written back normalised, as glibc's does. Windows'
// _mkgmtime refuses times before 1970; this counts days by the proleptic
// Gregorian calendar (the civil-from-days algorithm) for any year.
inline time_t timegm(struct tm* fields) {
  long long year = 1900LL + fields->tm_year + fields->tm_mon / 12;
  long long month = fields->tm_mon % 12;
  if (month < 0) {
    month += 12;
    --year;
  }
  // Days from 1970-01-01 to the first of the month, March-based years.
  const long long y = month < 2 ? year - 1 : year;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yearOfEra = y - era * 400;
  const long long monthFromMarch = (month + 10) % 12;
  const long long dayOfYear = (153 * monthFromMarch + 2) / 5;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const long long days = era * 146097 + dayOfEra - 719468 + (fields->tm_mday - 1);
  const long long seconds =
      days * 86400 + fields->tm_hour * 3600LL + fields->tm_min * 60LL + static_cast<long long>(fields->tm_sec);
  const time_t result = static_cast<time_t>(seconds);
  struct tm normalised {};
  if (gmtime_r(&result, &normalised) != nullptr) *fields = normalised;
  return result;
}

// setenv and unsetenv, which the tests use to pin the time zone; the C
// runtime's _putenv_s also updates the copy that its time functions read.
#include <stdlib.h>
inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
