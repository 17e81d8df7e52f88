#include <windows.h>

#include "core/this_computer.h"
#include "core/wide_text.h"

namespace fw {

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length)) return {};
  return Utf8FromWide(name);
}

std::string UserName() {
  // 256 characters is the longest user name Windows allows (UNLEN), plus the zero.
  wchar_t name[257] = {};
  DWORD length = 257;
  if (!::GetUserNameW(name, &length)) return {};
  return Utf8FromWide(name);
}

}  // namespace fw
