#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/minisign.h"

namespace fw {

// The publisher's key list on the update account, beside the program file,
// with its signature keys.txt.minisig.
inline constexpr std::string_view kKeyListFileName = "keys.txt";

// A key list as keys.txt holds it, one entry a line:
//   version:<V>      once; a list replaces the stored one only with a higher V
//   RW...            a publisher key (the base64 line of a .pub file), 1 to 3
//   retire:<id>      a key of ferrowick.conf no longer to be trusted, 0 to 3
// Blank lines and lines starting with '#' are skipped.
struct KeyList {
  long version = 0;  // 0: no list stored yet
  std::vector<MinisignPublicKey> keys;
  std::vector<MinisignKeyId> retired;
};

// kVerificationFailed with the reason for anything else, so that a list
// nobody can read is never half taken.
Result<KeyList> ParseKeyList(std::string_view text);

// The keys this installation trusts: the keys of ferrowick.conf (the root,
// which the administrator set) less those the list retires, then the list's
// own keys.
std::vector<MinisignPublicKey> TrustedKeys(std::span<const MinisignPublicKey> rootKeys, const KeyList& list);

// Where the floor and the accepted key list live: $FERROWICK_UPDATE_TRUST
// when set, else the program's state folder (conf_text::StateFolder). Empty
// when neither is known.
std::filesystem::path UpdateTrustFolder();

// What the self-update keeps between runs in the program's state folder:
// the floor (the lowest build it will still install) and the key list it
// last accepted. Each is one small file replaced whole (temporary name,
// flush, rename), so a kill or a power loss leaves the old or the new one.
class UpdateTrustStore {
 public:
  // `folder` empty (no home folder known): nothing is stored, and whatever
  // would have to be is refused.
  explicit UpdateTrustStore(std::filesystem::path folder);

  // 0 when no release has set a floor yet.
  Result<long> Floor() const;
  // Raises the floor to `minBuild`; a lower or equal value leaves it as it
  // is, so it never goes down.
  Result<void> RaiseFloor(long minBuild) const;

  // The list last stored; version 0 and no keys when there is none.
  Result<KeyList> StoredKeyList() const;
  // Stores `text` (a verified keys.txt) as it came, for the next run.
  Result<void> StoreKeyList(std::string_view text) const;

  std::filesystem::path FloorFile() const;
  std::filesystem::path KeyListFile() const;

 private:
  std::filesystem::path m_folder;
};

}  // namespace fw
