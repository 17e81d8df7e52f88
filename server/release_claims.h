#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"

namespace fw {

// What a release's signed trusted comment says about it besides its file
// name: "timestamp:1797231516\tfile:1411.bin\tbuild:1411\tmin-build:1400".
// The fields stand apart by blanks or tabs, like minisign's own.
struct ReleaseClaims {
  // build:<N>, the build the publisher signed. Releases signed before the
  // field existed carry none.
  std::optional<long> build;
  // min-build:<M>, the oldest build the publisher still lets installations
  // go back to; an installation that accepts the release keeps it.
  std::optional<long> minBuild;
};

// The value of the field "<name>:<value>", or nothing when the comment has
// no such field. The first one counts; a publisher writes each once.
std::optional<std::string_view> TrustedCommentField(std::string_view trustedComment, std::string_view name);

// Reads build: and min-build: (decimal, 0 to 999999999). A field that is
// there but holds anything else is refused (kVerificationFailed) rather than
// taken as absent, so a typo cannot switch the floor off.
Result<ReleaseClaims> ReadReleaseClaims(std::string_view trustedComment);

// Whether an installation whose floor is `floor` may install the release
// `fileName` with these claims: the signed build must be the name's build,
// must not be below the floor, and must itself meet the floor it sets. A
// release without build: passes only while the floor is 0. The error is the
// whole German refusal (kVerificationFailed).
Result<void> CheckReleaseClaims(const ReleaseClaims& claims, std::string_view fileName, long floor);

}  // namespace fw
