/*
 * Makes repeatable test inputs: seeded pseudo-random bytes, a byte view of a string, and UTC
 * instants built from calendar fields.
 */
#include "tests/support/test_data.h"

#include <random>

#include "core/text.h"

namespace fw::test {

std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  // Keeps the low 8 bits of each draw; the standard fixes mt19937's sequence, so results match
  // across platforms.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::span<const std::uint8_t> AsBytes(const std::string& text) {
  // The span borrows the string's buffer, so `text` must outlive it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields = CalendarFields(year, month, day, hour, minute, second);
  return ::timegm(&fields);
}

std::chrono::system_clock::time_point UtcTime(int year, int month, int day, int hour, int minute, int second) {
  return std::chrono::system_clock::from_time_t(UtcSeconds(year, month, day, hour, minute, second));
}

}  // namespace fw::test
