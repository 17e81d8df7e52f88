// Reading a file's access list; what it means is JudgeAccessList's part
// (conf_access.cpp).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <iterator>

#include "server/conf_access.h"

#include "core/messages.h"
#include "core/text.h"
#include "core/wide_text.h"

namespace fw {
namespace {

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  std::string converted = Utf8FromWide(text);
  ::LocalFree(text);
  return converted;
}

// "DOMAIN\name" as Windows names the account; empty when it has no name
// (a deleted account, a SID of another domain).
std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLength = static_cast<DWORD>(std::size(name));
  DWORD domainLength = static_cast<DWORD>(std::size(domain));
  SID_NAME_USE use;
  if (!::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) return {};
  return domainLength == 0 ? Utf8FromWide(name) : Utf8FromWide(std::wstring(domain) + L"\\" + name);
}

std::string UserName() {
  wchar_t name[256];
  DWORD length = static_cast<DWORD>(std::size(name));
  if (!::GetUserNameW(name, &length) || length == 0) return "?";
  return Utf8FromWide(std::wstring_view(name, length - 1));
}

struct SecurityDescriptor {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~SecurityDescriptor() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
};

}  // namespace

ConfAccess ReadConfAccess(const std::filesystem::path& file) {
  ConfAccess access;
  PSID owner = nullptr;
  PACL list = nullptr;
  SecurityDescriptor security;
  const DWORD status = ::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                               &list, nullptr, &security.descriptor);
  if (status != ERROR_SUCCESS) {
    access.reason = messages::SystemReasonWin32(status);
    return access;
  }
  access.known = true;
  access.ownerName = owner != nullptr ? AccountName(owner) : std::string();
  if (access.ownerName.empty()) access.ownerName = UserName();
  const std::string ownerSid = owner != nullptr ? SidText(owner) : std::string();
  if (list == nullptr) {
    // No list at all: everyone may do everything.
    access.readers.others.emplace_back(messages::kNoAccessList);
    return access;
  }
  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(list, i, reinterpret_cast<void**>(&header))) continue;
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Allowed and denied entries share their layout: header, mask, SID.
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    AccessEntry entry;
    entry.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AccessEntry::Kind::kAllow : AccessEntry::Kind::kDeny;
    entry.sid = SidText(sid);
    entry.name = AccountName(sid);
    entry.readsData = (ace->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
    entries.push_back(std::move(entry));
  }
  access.readers = JudgeAccessList(ownerSid, entries);
  return access;
}

// Windows has no mode bits: its access list says who may read the file. A
// conf copied into C:\Ferrowick takes that folder's list, which usually lets
// every local user read it; the warning then names them and gives the
// icacls line that leaves the owner, SYSTEM and the Administrators.
std::string ReadableByOthersWarning(const std::filesystem::path& file) {
  const ConfAccess access = ReadConfAccess(file);
  if (!access.known || access.readers.others.empty()) return {};
  const std::string text = PathText(file);
  return messages::ConfReadableByOthersWindows(text, access.readers.others,
                                               messages::DoctorIcaclsFix(text, access.ownerName, access.readers.otherSids));
}

}  // namespace fw
