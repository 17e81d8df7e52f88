#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/minisign.h"

namespace fw {

// A site trusts at most three publisher keys at a time: enough for the key
// in use, its successor during a rotation and a spare kept offline, few
// enough that an administrator can still tell them apart by id.
inline constexpr std::size_t kMaxTrustedKeys = 3;

// The keys of update_public_key: base64 key lines separated by blanks or
// tabs. kConfigMissing when there is none, kVerificationFailed for a token
// that is no key or for more than kMaxTrustedKeys.
Result<std::vector<MinisignPublicKey>> ParseKeyring(std::string_view text);

// "A1B2C3, 44EE01": the ids as minisign prints them, in the given order.
std::string KeyIdsText(std::span<const MinisignPublicKey> keys);

// Checks `signature` over `file` with the listed key its key id names. A
// signature by a key that is not listed is refused by name, so the person
// who reads the refusal can tell a stranger's key from a damaged file.
Result<void> VerifyWithKeyring(std::span<const MinisignPublicKey> keys, const MinisignSignature& signature,
                               std::span<const std::uint8_t> file);

// The key id as `retire:<id>` writes it, as FormatKeyId prints it (hex,
// either case, leading zeros optional).
Result<MinisignKeyId> ParseKeyId(std::string_view text);

}  // namespace fw
