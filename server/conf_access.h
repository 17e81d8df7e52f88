#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Judging a Windows access list for a file that holds passwords. Reading
// the list is Windows' business (doctor_port_win32.cpp); what it means is
// plain data, kept here so it can be tried with any list at all.
namespace fw {

// One entry of the list as far as reading the file is concerned.
struct AccessEntry {
  enum class Kind { kAllow, kDeny };
  Kind kind = Kind::kAllow;
  std::string sid;   // "S-1-1-0"
  std::string name;  // as Windows names the account ("Jeder", "VORDEFINIERT\Benutzer"); may be empty
  bool readsData = false;  // the mask covers reading the contents (FILE_READ_DATA, GENERIC_READ or GENERIC_ALL)
};

struct ConfReaders {
  // Accounts besides the owner, SYSTEM and the Administrators that may read
  // the file, in the list's order: their names (the SID when unnamed).
  std::vector<std::string> others;
  // The same accounts as icacls takes them: "*S-1-1-0".
  std::vector<std::string> otherSids;
};

// `entries` in the list's order (entries that only pass to children left
// out). An entry that denies reading hides later entries of the same
// account, as Windows reads the list from the top.
ConfReaders JudgeAccessList(const std::string& ownerSid, const std::vector<AccessEntry>& entries);

// What Windows says of a file's access list (conf_access_win32.cpp; the
// program reads it on Windows only).
struct ConfAccess {
  bool known = false;      // the list could be read
  std::string reason;      // why not, in German, when !known
  std::string ownerName;   // "PC\anna"; the current user's when the owner has no name
  ConfReaders readers;     // accounts besides owner, SYSTEM and Administrators that may read
};
ConfAccess ReadConfAccess(const std::filesystem::path& file);

// The warning for a `file` (it holds passwords) that users other than its
// owner may read, with the fix in the platform's own terms (chmod 600 from
// the mode bits on Linux, an icacls line from the access list on Windows);
// empty when only the owner (and, on Windows, SYSTEM and the
// Administrators) may read it, or when that cannot be told.
std::string ReadableByOthersWarning(const std::filesystem::path& file);

}  // namespace fw
