#include "server/update_trust.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/file_io.h"
#include "core/messages.h"
#include "core/conf_text.h"
#include "server/keyring.h"

namespace fw {
namespace {

constexpr std::string_view kFloorFileName = "update-floor";
constexpr std::string_view kStoredKeyListFileName = "update-keys.txt";
constexpr std::string_view kFloorField = "min-build:";
constexpr std::string_view kVersionField = "version:";
constexpr std::string_view kRetireField = "retire:";
// A key list is a handful of short lines.
constexpr std::size_t kMaxKeyListBytes = 64 * 1024;
constexpr std::size_t kMaxFloorFileBytes = 256;

std::string_view Trim(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal digits only, 1 to 999999999; nothing else.
std::optional<long> PositiveNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number == 0) return std::nullopt;
  return number;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<KeyList> ParseKeyList(std::string_view text) {
  KeyList list;
  bool sawVersion = false;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    const auto refuse = [&](std::string_view why) {
      return Fail(ErrorCode::kVerificationFailed, messages::KeyListLine(lineNumber, why));
    };
    if (line.empty() || line.front() == '#') continue;
    if (StartsWith(line, kVersionField)) {
      const std::optional<long> version = PositiveNumber(line.substr(kVersionField.size()));
      if (sawVersion || !version) return refuse(messages::kKeyListBadVersion);
      list.version = *version;
      sawVersion = true;
    } else if (StartsWith(line, kRetireField)) {
      auto id = ParseKeyId(line.substr(kRetireField.size()));
      if (!id) return refuse(id.error().message);
      if (list.retired.size() == kMaxTrustedKeys) return refuse(messages::kKeyListTooManyRetired);
      list.retired.push_back(*id);
    } else {
      auto key = ParseMinisignPublicKey(line);
      if (!key) return refuse(key.error().message);
      if (list.keys.size() == kMaxTrustedKeys) return refuse(messages::kKeyListTooManyKeys);
      list.keys.push_back(*key);
    }
  }
  if (!sawVersion) return Fail(ErrorCode::kVerificationFailed, std::string(messages::kKeyListNoVersion));
  // A list without keys would leave nothing to verify the next one with.
  if (list.keys.empty()) return Fail(ErrorCode::kVerificationFailed, std::string(messages::kKeyListNoKeys));
  return list;
}

std::vector<MinisignPublicKey> TrustedKeys(std::span<const MinisignPublicKey> rootKeys, const KeyList& list) {
  std::vector<MinisignPublicKey> trusted;
  for (const MinisignPublicKey& key : rootKeys) {
    if (std::find(list.retired.begin(), list.retired.end(), key.keyId) == list.retired.end()) trusted.push_back(key);
  }
  trusted.insert(trusted.end(), list.keys.begin(), list.keys.end());
  return trusted;
}

std::filesystem::path UpdateTrustFolder() {
  if (std::filesystem::path named = conf_text::PathFromEnvironment("FERROWICK_UPDATE_TRUST"); !named.empty()) {
    return named;
  }
  return conf_text::StateFolder();
}

UpdateTrustStore::UpdateTrustStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

std::filesystem::path UpdateTrustStore::FloorFile() const {
  return m_folder.empty() ? std::filesystem::path() : m_folder / kFloorFileName;
}

std::filesystem::path UpdateTrustStore::KeyListFile() const {
  return m_folder.empty() ? std::filesystem::path() : m_folder / kStoredKeyListFileName;
}

Result<long> UpdateTrustStore::Floor() const {
  if (m_folder.empty()) return 0L;
  auto text = ReadBoundedFile(FloorFile(), kMaxFloorFileBytes);
  if (!text) {
    if (text.error().code == ErrorCode::kNotFound) return 0L;
    return Fail(text.error());
  }
  // Unreadable is not "no floor": a damaged file must not open the way to
  // the builds the floor keeps out.
  const std::string_view line = Trim(*text);
  const std::optional<long> floor =
      StartsWith(line, kFloorField) ? PositiveNumber(line.substr(kFloorField.size())) : std::nullopt;
  if (!floor) return Fail(ErrorCode::kIoError, messages::StoredFileUnreadable(FloorFile().string()));
  return *floor;
}

Result<void> UpdateTrustStore::RaiseFloor(long minBuild) const {
  auto current = Floor();
  if (!current) return Fail(current.error());
  if (minBuild <= *current) return {};
  if (m_folder.empty()) return Fail(ErrorCode::kConfigMissing, std::string(messages::kNoStateFolder));
  if (auto made = MakePrivateFolders(m_folder); !made) return made;
  const std::string text = std::string(kFloorField) + std::to_string(minBuild) + "\n";
  // A kill during an earlier write may have left its temporary.
  (void)RemoveDurableTemporaries(m_folder, kFloorFileName);
  return ReplaceFileDurably(FloorFile(), Bytes(text), FileReaders::kEveryone);
}

Result<KeyList> UpdateTrustStore::StoredKeyList() const {
  if (m_folder.empty()) return KeyList{};
  auto text = ReadBoundedFile(KeyListFile(), kMaxKeyListBytes);
  if (!text) {
    if (text.error().code == ErrorCode::kNotFound) return KeyList{};
    return Fail(text.error());
  }
  auto list = ParseKeyList(*text);
  if (!list) return Fail(ErrorCode::kIoError, messages::StoredFileUnreadable(KeyListFile().string()));
  return list;
}

Result<void> UpdateTrustStore::StoreKeyList(std::string_view text) const {
  if (m_folder.empty()) return Fail(ErrorCode::kConfigMissing, std::string(messages::kNoStateFolder));
  if (auto made = MakePrivateFolders(m_folder); !made) return made;
  (void)RemoveDurableTemporaries(m_folder, kStoredKeyListFileName);
  return ReplaceFileDurably(KeyListFile(), Bytes(text), FileReaders::kEveryone);
}

}  // namespace fw
