#include <windows.h>

#include <filesystem>

#include "core/text.h"
#include "core/this_computer.h"

namespace fw {
namespace {

// Windows names are UTF-16; a path carries them to UTF-8 unchanged.
std::string Utf8(const wchar_t* text) { return PathText(std::filesystem::path(text)); }

}  // namespace

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length)) return {};
  return Utf8(name);
}

std::string UserName() {
  // 256 characters is the longest user name Windows allows (UNLEN), plus the zero.
  wchar_t name[257] = {};
  DWORD length = 257;
  if (!::GetUserNameW(name, &length)) return {};
  return Utf8(name);
}

}  // namespace fw
