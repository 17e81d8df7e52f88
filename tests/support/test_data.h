#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace fw::test {

// `count` bytes of every value, the same for the same seed: file contents
// whose every shifted, dropped or repeated byte shows.
std::string RandomBytes(std::size_t count, unsigned seed);

// The bytes of `text`, for interfaces that take bytes.
std::span<const std::uint8_t> AsBytes(const std::string& text);

// A calendar time in UTC (month 1..12), counted by timegm, as FTP listings
// and MDTM give it.
std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);
std::chrono::system_clock::time_point UtcTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace fw::test
