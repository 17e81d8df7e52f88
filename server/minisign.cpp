#include "core/messages.h"
#include "server/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fw {
namespace {

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// The base64 key line decodes to 42 bytes:
//   [0..1]   signature algorithm, always "Ed" for a key
//   [2..9]   key id, chosen at random by `minisign -G`
//   [10..41] Ed25519 public key
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;

// The second line of a .minisig file decodes to 74 bytes:
//   [0..1]   "Ed" (legacy) or "ED" (prehashed)
//   [2..9]   id of the key that signed
//   [10..73] Ed25519 signature over the file or over its BLAKE2b-512 hash
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// The fourth line decodes to the 64-byte global signature: Ed25519 over the
// 64 signature bytes above followed by the trusted comment text.
constexpr std::size_t kGlobalSignatureBytes = 64;

Result<void> InitialiseSodium() {
  if (sodium_init() < 0) return Fail(ErrorCode::kInternal, std::string(messages::kSodiumInitFailed));
  return {};
}

// Splits at '\n' and drops a '\r' before it, as files written on Windows
// carry one.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view Trim(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Decodes standard base64 that must yield exactly `expected` bytes; any
// other character, padding fault or length is refused.
Result<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, std::size_t expected,
                                               std::string_view what) {
  if (auto ready = InitialiseSodium(); !ready) return Fail(ready.error());
  std::vector<std::uint8_t> bytes(expected + 1);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != expected) {
    return Fail(ErrorCode::kVerificationFailed, messages::NotBase64Of(what, expected));
  }
  bytes.resize(length);
  return bytes;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
  // The key line is the last line that is neither blank nor a comment, so
  // the bare line and the whole .pub file both work.
  std::string_view keyLine;
  for (const std::string_view line : SplitLines(text)) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || StartsWith(trimmed, kUntrustedCommentPrefix)) continue;
    keyLine = trimmed;
  }
  if (keyLine.empty()) return Fail(ErrorCode::kConfigMissing, std::string(messages::kNoPublicKey));

  auto bytes = DecodeBase64(keyLine, kPublicKeyBytes, messages::kBase64PublicKey);
  if (!bytes) return Fail(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return Fail(ErrorCode::kVerificationFailed, std::string(messages::kPublicKeyNotEd25519));
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, key.keyId.size(), key.keyId.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<MinisignSignature> ParseMinisignSignature(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  if (lines.size() < 4) return Fail(ErrorCode::kVerificationFailed, std::string(messages::kSignatureTooShort));
  if (!StartsWith(lines[0], kUntrustedCommentPrefix)) {
    return Fail(ErrorCode::kVerificationFailed, std::string(messages::kSignatureNoUntrustedComment));
  }
  if (!StartsWith(lines[2], kTrustedCommentPrefix)) {
    return Fail(ErrorCode::kVerificationFailed, std::string(messages::kSignatureNoTrustedComment));
  }

  auto signatureBytes = DecodeBase64(lines[1], kSignatureLineBytes, messages::kBase64Signature);
  if (!signatureBytes) return Fail(signatureBytes.error());
  auto globalBytes = DecodeBase64(lines[3], kGlobalSignatureBytes, messages::kBase64TrustedCommentSignature);
  if (!globalBytes) return Fail(globalBytes.error());

  MinisignSignature signature;
  const std::uint8_t first = (*signatureBytes)[0];
  const std::uint8_t second = (*signatureBytes)[1];
  if (first == 'E' && second == 'd') {
    signature.algorithm = MinisignAlgorithm::kLegacy;
  } else if (first == 'E' && second == 'D') {
    signature.algorithm = MinisignAlgorithm::kPrehashed;
  } else {
    return Fail(ErrorCode::kVerificationFailed, std::string(messages::kSignatureUnknownAlgorithm));
  }
  std::copy_n(signatureBytes->begin() + 2, signature.keyId.size(), signature.keyId.begin());
  std::copy_n(signatureBytes->begin() + 10, signature.signature.size(), signature.signature.begin());
  signature.trustedComment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  std::copy(globalBytes->begin(), globalBytes->end(), signature.globalSignature.begin());
  return signature;
}

Result<void> VerifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                            std::span<const std::uint8_t> file) {
  if (auto ready = InitialiseSodium(); !ready) return Fail(ready.error());
  if (signature.keyId != key.keyId) {
    return Fail(ErrorCode::kVerificationFailed, messages::SignedWithOtherKey(FormatKeyId(signature.keyId), FormatKeyId(key.keyId)));
  }

  int verified = -1;
  if (signature.algorithm == MinisignAlgorithm::kPrehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature.signature.data(), file.data(), file.size(), key.key.data());
  }
  if (verified != 0) return Fail(ErrorCode::kVerificationFailed, std::string(messages::kSignatureMismatch));
  return VerifyTrustedComment(key, signature);
}

Result<void> VerifyTrustedComment(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (auto ready = InitialiseSodium(); !ready) return Fail(ready.error());
  if (signature.keyId != key.keyId) {
    return Fail(ErrorCode::kVerificationFailed, messages::SignedWithOtherKey(FormatKeyId(signature.keyId), FormatKeyId(key.keyId)));
  }
  std::vector<std::uint8_t> signedComment(signature.signature.begin(), signature.signature.end());
  signedComment.insert(signedComment.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  if (crypto_sign_verify_detached(signature.globalSignature.data(), signedComment.data(), signedComment.size(),
                                  key.key.data()) != 0) {
    return Fail(ErrorCode::kVerificationFailed, std::string(messages::kTrustedCommentMismatch));
  }
  return {};
}

bool TrustedCommentNamesFile(std::string_view trustedComment, std::string_view fileName) {
  if (fileName.empty()) return false;
  const std::string field = "file:" + std::string(fileName);
  const auto isSeparator = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t at = trustedComment.find(field); at != std::string_view::npos;
       at = trustedComment.find(field, at + 1)) {
    const std::size_t end = at + field.size();
    const bool startsField = at == 0 || isSeparator(trustedComment[at - 1]);
    const bool endsField = end == trustedComment.size() || isSeparator(trustedComment[end]);
    if (startsField && endsField) return true;
  }
  return false;
}

std::string FormatKeyId(const MinisignKeyId& keyId) {
  // minisign stores the id little-endian and prints it as one 64-bit number
  // in hex without leading zeros, as in the comment line of the .pub file.
  std::uint64_t number = 0;
  for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) number = (number << 8) | *byte;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%" PRIX64, number);
  return digits;
}

}  // namespace fw
