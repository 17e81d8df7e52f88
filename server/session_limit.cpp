#include "server/session_limit.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

namespace fw {
namespace {

constexpr auto kFirstPause = std::chrono::seconds(1);
constexpr auto kLongestPause = std::chrono::seconds(15);

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

bool SaysAny(const std::string& words, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return words.find(phrase) != std::string::npos; });
}

}  // namespace

bool IsSessionLimitReply(int code, std::string_view words) {
  const std::string lowered = Lowered(words);
  if (code == 421) {
    return SaysAny(lowered, {"too many", "maximum", "more than", "already logged in", "already connected",
                           "connection limit", "session limit", "user limit"});
  }
  // 530 is what a wrong password gets: only the words of a full house count
  // ("maximum login attempts" is a lock-out, not a full house).
  if (code == 530) {
    return SaysAny(lowered, {"too many connection", "too many user", "too many client", "too many session",
                           "already connected", "already logged in"});
  }
  return false;
}

std::optional<int> SessionLimitCount(std::string_view words) {
  for (std::size_t at = 0; at < words.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(words[at]))) continue;
    long long count = 0;
    while (at < words.size() && std::isdigit(static_cast<unsigned char>(words[at]))) {
      if (count < 1000000) count = count * 10 + (words[at] - '0');
      ++at;
    }
    if (count > 0 && count < 1000000) return static_cast<int>(count);
  }
  return std::nullopt;
}

std::chrono::milliseconds SessionLimitPause(int refusals) {
  std::chrono::milliseconds pause = kFirstPause;
  for (int i = 1; i < refusals && pause < kLongestPause; ++i) pause *= 2;
  return std::min<std::chrono::milliseconds>(pause, kLongestPause);
}

}  // namespace fw
