/*
 * Turns configured text into a small set of publisher keys and checks signatures against that set.
 * The 8-byte key id links the steps: it selects which keys may try a signature, and its hex form
 * names keys in messages. Nothing is kept between calls.
 */
#include "server/keyring.h"

#include <algorithm>
#include <optional>

#include "core/messages.h"

namespace fw {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words are views into `text` and must not outlive it. Runs of blanks and blanks at either end
// yield no empty word.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

}  // namespace

Result<std::vector<MinisignPublicKey>> ParseKeyring(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return Fail(ErrorCode::kConfigMissing, std::string(messages::kNoPublicKey));
  // Words are counted before any is decoded, so a key listed twice takes two of the three places.
  if (words.size() > kMaxTrustedKeys) {
    return Fail(ErrorCode::kVerificationFailed, messages::TooManyPublicKeys(words.size(), kMaxTrustedKeys));
  }
  std::vector<MinisignPublicKey> keys;
  for (const std::string_view word : words) {
    auto key = ParseMinisignPublicKey(word);
    // One bad word fails the whole keyring; the keys before it are not returned.
    if (!key) return Fail(ErrorCode::kVerificationFailed, key.error().message);
    keys.push_back(*key);
  }
  return keys;
}

std::string KeyIdsText(std::span<const MinisignPublicKey> keys) {
  std::string text;
  for (const MinisignPublicKey& key : keys) {
    if (!text.empty()) text += ", ";
    text += FormatKeyId(key.keyId);
  }
  return text;
}

Result<void> VerifyWithKeyring(std::span<const MinisignPublicKey> keys, const MinisignSignature& signature,
                               std::span<const std::uint8_t> file) {
  // Ids are random 64-bit numbers, but nothing forbids two keys sharing
  // one; each such key gets its chance.
  std::optional<Error> lastFailure;
  for (const MinisignPublicKey& key : keys) {
    if (key.keyId != signature.keyId) continue;
    auto verified = VerifyMinisign(key, signature, file);
    if (verified) return {};
    lastFailure = verified.error();
  }
  // Set only when a key with the right id failed, which points to the file or signature. Otherwise
  // no listed key has that id, as with an empty list, and the message names the signer.
  if (lastFailure) return Fail(*lastFailure);
  return Fail(ErrorCode::kVerificationFailed, messages::SignedWithUntrustedKey(FormatKeyId(signature.keyId), KeyIdsText(keys)));
}

Result<MinisignKeyId> ParseKeyId(std::string_view original) {
  std::string_view text = original;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Leading zeros are gone by now, except that "0" keeps its one digit. Sixteen hex digits fill 64
  // bits, so the shifts below lose nothing.
  if (text.empty() || text.size() > 16) {
    return Fail(ErrorCode::kVerificationFailed, messages::NotAKeyId(std::string(original)));
  }
  std::uint64_t number = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return Fail(ErrorCode::kVerificationFailed, messages::NotAKeyId(std::string(original)));
    number = (number << 4) | static_cast<std::uint64_t>(digit);
  }
  // Stored little-endian, the way minisign keeps it in the key bytes.
  MinisignKeyId id{};
  // The lowest byte goes first: "A1B2C3" becomes C3 B2 A1 and five zero bytes, the order in which
  // ids are compared.
  for (std::uint8_t& byte : id) {
    byte = static_cast<std::uint8_t>(number & 0xFF);
    number >>= 8;
  }
  return id;
}

}  // namespace fw
