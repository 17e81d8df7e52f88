/*
 * Turns the signed comment of a release into build numbers and decides whether an installation may
 * take that release. ReadReleaseClaims gets its values through BuildField and TrustedCommentField;
 * CheckReleaseClaims then compares them with the file name and the caller's floor. No signature is
 * checked here, so a pass counts only once the caller has verified the comment.
 */
#include "server/release_claims.h"

#include <string>

#include "core/messages.h"
#include "server/self_update.h"

namespace fw {
namespace {

constexpr long kLargestBuild = 999999999;

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

// A missing field is a success without a value; a malformed one is an error that quotes it.
Result<std::optional<long>> BuildField(std::string_view trustedComment, std::string_view name) {
  const std::optional<std::string_view> value = TrustedCommentField(trustedComment, name);
  if (!value) return std::optional<long>();
  const auto refuse = [&] {
    return Fail(ErrorCode::kVerificationFailed,
                messages::BadBuildField(std::string(name) + ":" + std::string(*value)));
  };
  // Nine digits fit a 32-bit long, so the sum below cannot overflow. An empty value must stop
  // here, or the loop would yield 0.
  if (value->empty() || value->size() > 9) return refuse();
  long number = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return refuse();
    number = number * 10 + (c - '0');
  }
  if (number > kLargestBuild) return refuse();
  return std::optional<long>(number);
}

}  // namespace

// The result is a view into trustedComment and must not outlive that text.
std::optional<std::string_view> TrustedCommentField(std::string_view trustedComment, std::string_view name) {
  std::size_t at = 0;
  while (at < trustedComment.size()) {
    while (at < trustedComment.size() && IsSeparator(trustedComment[at])) ++at;
    const std::size_t start = at;
    while (at < trustedComment.size() && !IsSeparator(trustedComment[at])) ++at;
    const std::string_view field = trustedComment.substr(start, at - start);
    // The size test keeps the colon's index inside the field. Looking for "build" skips
    // "min-build:1400", because the match starts at the field's first character.
    if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':') {
      return field.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

Result<ReleaseClaims> ReadReleaseClaims(std::string_view trustedComment) {
  auto build = BuildField(trustedComment, "build");
  if (!build) return Fail(build.error());
  auto minBuild = BuildField(trustedComment, "min-build");
  if (!minBuild) return Fail(minBuild.error());
  return ReleaseClaims{*build, *minBuild};
}

Result<void> CheckReleaseClaims(const ReleaseClaims& claims, std::string_view fileName, long floor) {
  const std::string name(fileName);
  if (!claims.build) {
    if (floor > 0) return Fail(ErrorCode::kVerificationFailed, messages::ReleaseWithoutBuildBelowFloor(name, floor));
    // Without a signed build there is nothing a min-build could be checked
    // against; such a release sets no floor.
    if (claims.minBuild) return Fail(ErrorCode::kVerificationFailed, messages::MinBuildWithoutBuild(name));
    return {};
  }
  const long nameBuild = BuildNumberFromFileName(fileName);
  if (*claims.build != nameBuild) {
    return Fail(ErrorCode::kVerificationFailed, messages::SignedBuildNotTheName(name, *claims.build, nameBuild));
  }
  // A build equal to the floor passes: with floor 1400, 1400 is accepted and 1399 refused.
  if (*claims.build < floor) {
    return Fail(ErrorCode::kVerificationFailed, messages::ReleaseBelowFloor(name, *claims.build, floor));
  }
  // RunSelfUpdate stores min-build as the floor before installing, so build 1411 with min-build
  // 1412 would end up below its own floor.
  if (claims.minBuild && *claims.minBuild > *claims.build) {
    return Fail(ErrorCode::kVerificationFailed, messages::MinBuildAboveBuild(name, *claims.build, *claims.minBuild));
  }
  return {};
}

}  // namespace fw
