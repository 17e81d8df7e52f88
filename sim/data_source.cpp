#include "sim/data_source.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace fw::sim {
namespace {

// The 24-bit length field caps every transfer the device sends.
constexpr std::size_t kMaxSourceBytes = 0xFFFFFF;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(ErrorCode::kIoError, "cannot read " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(ErrorCode::kIoError, "read error in " + path.string());
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> GenerateBytes(std::size_t size, GeneratedPattern pattern) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  if (pattern == GeneratedPattern::kBytes) {
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>((7 * i + i / 256) & 0xFF));
    return bytes;
  }
  char line[32];
  for (unsigned number = 1; bytes.size() < size; ++number) {
    const int length = std::snprintf(line, sizeof line, "line %06u\r\n", number);
    for (int i = 0; i < length && bytes.size() < size; ++i) bytes.push_back(static_cast<std::uint8_t>(line[i]));
  }
  return bytes;
}

Result<std::uint8_t> ParseByteValue(const nlohmann::json& value) {
  long number = -1;
  if (value.is_number_integer()) {
    number = value.get<long>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    try {
      std::size_t used = 0;
      number = std::stol(text, &used, 0);
      if (used != text.size()) number = -1;
    } catch (const std::exception&) {
      number = -1;
    }
  }
  if (number < 0 || number > 255) return Fail(ErrorCode::kInvalidArgument, "not a byte value: " + value.dump());
  return static_cast<std::uint8_t>(number);
}

Result<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (high < 0 && (c == ' ' || c == ',' || c == ':' || c == '\t' || c == '\n' || c == '\r')) continue;
    if (high < 0 && c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;  // an "0x" prefix in front of a pair
      continue;
    }
    const int value = HexDigitValue(c);
    if (value < 0) return Fail(ErrorCode::kInvalidArgument, "bad hex digit '" + std::string(1, c) + "'");
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) return Fail(ErrorCode::kInvalidArgument, "odd number of hex digits");
  return bytes;
}

namespace {

// A data source is an object with exactly one form, and "pattern" only
// beside "size".
Result<void> CheckDataSourceShape(const nlohmann::json& source) {
  if (!source.is_object() || source.empty()) {
    return Fail(ErrorCode::kInvalidArgument, "a data source must be an object with text, lines, hex, file or size");
  }
  const bool generated = source.contains("size");
  const std::size_t forms = source.count("text") + source.count("lines") + source.count("hex") +
                            source.count("file") + (generated ? 1 : 0);
  if (forms != 1) {
    return Fail(ErrorCode::kInvalidArgument, "a data source needs exactly one of text, lines, hex, file, size");
  }
  for (const auto& [key, value] : source.items()) {
    if (key != "text" && key != "lines" && key != "hex" && key != "file" && key != "size" && key != "pattern") {
      return Fail(ErrorCode::kInvalidArgument, "unknown key '" + key + "' in data source");
    }
  }
  if (source.contains("pattern") && !generated) return Fail(ErrorCode::kInvalidArgument, "pattern needs size");
  return {};
}

// "lines": each line followed by CR LF, as the device's log stores them.
std::vector<std::uint8_t> JoinLines(const nlohmann::json& lines) {
  std::vector<std::uint8_t> joined;
  for (const auto& line : lines) {
    const std::string text = line.get<std::string>();
    joined.insert(joined.end(), text.begin(), text.end());
    joined.push_back('\r');
    joined.push_back('\n');
  }
  return joined;
}

Result<std::vector<std::uint8_t>> GenerateFromSource(const nlohmann::json& source) {
  const auto size = source.at("size").get<long long>();
  if (size < 0 || static_cast<unsigned long long>(size) > kMaxSourceBytes) {
    return Fail(ErrorCode::kTooLarge, "size must be 0 to 16777215");
  }
  const std::string pattern = source.value("pattern", std::string("bytes"));
  if (pattern != "bytes" && pattern != "text") {
    return Fail(ErrorCode::kInvalidArgument, "pattern must be \"bytes\" or \"text\"");
  }
  return GenerateBytes(static_cast<std::size_t>(size),
                       pattern == "text" ? GeneratedPattern::kText : GeneratedPattern::kBytes);
}

// The bytes of the source's one form; throws on values of the wrong JSON type.
Result<std::vector<std::uint8_t>> DecodeDataSource(const nlohmann::json& source,
                                                   const std::filesystem::path& baseFolder) {
  if (source.contains("text")) {
    const std::string text = source.at("text").get<std::string>();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  if (source.contains("lines")) return JoinLines(source.at("lines"));
  if (source.contains("hex")) return ParseHexBytes(source.at("hex").get<std::string>());
  if (source.contains("file")) {
    std::filesystem::path path = source.at("file").get<std::string>();
    if (path.is_relative()) path = baseFolder / path;
    return ReadWholeFile(path);
  }
  return GenerateFromSource(source);
}

}  // namespace

Result<std::vector<std::uint8_t>> LoadDataSource(const nlohmann::json& source, const std::filesystem::path& baseFolder) {
  if (auto shaped = CheckDataSourceShape(source); !shaped) return Fail(shaped.error());
  Result<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>{};
  try {
    bytes = DecodeDataSource(source, baseFolder);
  } catch (const nlohmann::json::exception& error) {
    return Fail(ErrorCode::kInvalidArgument, std::string("data source: ") + error.what());
  }
  if (bytes && bytes->size() > kMaxSourceBytes) {
    return Fail(ErrorCode::kTooLarge, "more than 16777215 bytes");
  }
  return bytes;
}

}  // namespace fw::sim
