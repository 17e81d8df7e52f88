#include <windows.h>

#include <cstdlib>

#include "core/conf_text.h"

#include "core/messages.h"
#include "core/text.h"
#include "core/wide_text.h"

namespace fw::conf_text {
namespace {

// Read as UTF-16, so that a user name with umlauts (C:\Users\Jürgen) keeps
// them; getenv() would pass it through the ANSI code page.
std::filesystem::path EnvironmentPath(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

}  // namespace

std::optional<ConfPlace> ConfFromEnvironment() {
  const std::filesystem::path named = EnvironmentPath(L"FERROWICK_CONFIG");
  if (named.empty()) return std::nullopt;
  return ConfPlace{named, "%FERROWICK_CONFIG%"};
}

// The working folder (the program's own when it is started by a
// double-click), then the user's roaming application data, where a Windows
// user's configuration lives. Windows has no system-wide folder of the
// Linux kind, and XDG_CONFIG_HOME and ~/.config are not Windows places.
std::vector<ConfPlace> UsualConfPlaces() {
  std::vector<ConfPlace> places;
  std::error_code error;
  places.push_back({std::filesystem::absolute(L"ferrowick.conf", error), std::string(messages::kConfPlaceWorkingFolder)});
  if (const std::filesystem::path user = UserConfFile(); !user.empty()) places.push_back({user, "%APPDATA%"});
  return places;
}

std::filesystem::path UserConfFile() {
  const std::filesystem::path appData = EnvironmentPath(L"APPDATA");
  if (appData.empty()) return {};
  return appData / L"ferrowick" / L"ferrowick.conf";
}

std::filesystem::path StateFolder() {
  std::filesystem::path local = EnvironmentPath(L"LOCALAPPDATA");
  if (local.empty()) {
    const std::filesystem::path profile = EnvironmentPath(L"USERPROFILE");
    if (profile.empty()) return {};
    local = profile / L"AppData" / L"Local";
  }
  return local / L"ferrowick";
}

// Beside the state folder: local, not roaming, as the history belongs to
// the PC it was made on.
std::filesystem::path DataFolder() { return StateFolder(); }

std::filesystem::path OwnWorkFolder() {
  const std::filesystem::path profile = EnvironmentPath(L"USERPROFILE");
  return profile.empty() ? std::filesystem::path() : profile / L"Ferrowick";
}

std::filesystem::path PathFromEnvironment(const char* name) {
  return EnvironmentPath(WideFromUtf8(name).c_str());
}


}  // namespace fw::conf_text
