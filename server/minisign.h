#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fw {

// The two signature forms the minisign tool writes. Since minisign 0.10 the
// prehashed form is the default; older releases and `minisign -S -l` write
// the legacy one.
enum class MinisignAlgorithm {
  kLegacy,     // "Ed": Ed25519 over the file itself
  kPrehashed,  // "ED": Ed25519 over the 64-byte BLAKE2b hash of the file
};

using MinisignKeyId = std::array<std::uint8_t, 8>;

// The publisher's key as a minisign .pub file carries it.
struct MinisignPublicKey {
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

// A parsed .minisig file. The trusted comment is covered by the global
// signature, the untrusted comment by nothing, so it is not kept.
struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::kPrehashed;
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};
};

// Accepts either the base64 key line of a .pub file or the whole file
// ("untrusted comment: ..." line, then the key line). kConfigMissing for an
// empty text, kVerificationFailed for anything that is not such a key.
Result<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);

// Parses the four lines of a .minisig file. kVerificationFailed when the
// text is not one.
Result<MinisignSignature> ParseMinisignSignature(std::string_view text);

// Checks that `signature` was made by `key` over `file`, and that its
// trusted comment is the one the publisher signed. kVerificationFailed with
// the reason otherwise.
Result<void> VerifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                            std::span<const std::uint8_t> file);

// Checks only the global signature: that `key` signed the trusted comment
// together with this file signature. Enough to believe what the comment
// says without the file at hand, never that a file is the signed one.
Result<void> VerifyTrustedComment(const MinisignPublicKey& key, const MinisignSignature& signature);

// Whether the trusted comment holds the field "file:<fileName>". minisign
// writes "timestamp:<seconds>\tfile:<name>\thashed" unless told otherwise.
bool TrustedCommentNamesFile(std::string_view trustedComment, std::string_view fileName);

// The key id as minisign prints it: upper-case hex without leading zeros.
std::string FormatKeyId(const MinisignKeyId& keyId);

}  // namespace fw
