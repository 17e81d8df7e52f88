#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace fw::sim {

enum class GeneratedPattern {
  kBytes,  // byte i = (7 * i + i / 256) mod 256
  kText,   // "line 000001\r\n", "line 000002\r\n", ...
};

std::vector<std::uint8_t> GenerateBytes(std::size_t size, GeneratedPattern pattern);

// A byte given as a number (63) or a string ("0x3F", "63").
Result<std::uint8_t> ParseByteValue(const nlohmann::json& value);

// Hexadecimal digit pairs; blanks, commas and colons between them are ignored.
Result<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// One of {"text"}, {"lines"}, {"hex"}, {"file"} or {"size", "pattern"}.
Result<std::vector<std::uint8_t>> LoadDataSource(const nlohmann::json& source, const std::filesystem::path& baseFolder);

}  // namespace fw::sim
