#include <pwd.h>
#include <unistd.h>

#include "core/conf_text.h"

#include "core/messages.h"
#include "core/text.h"

namespace fw::conf_text {

namespace {

// $HOME, else the user database's home folder; empty when neither is known.
std::filesystem::path HomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (home.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
  }
  return home;
}

}  // namespace

std::filesystem::path StateFolder() {
  if (const std::string state = EnvironmentValue("XDG_STATE_HOME"); !state.empty()) {
    return std::filesystem::path(state) / "ferrowick";
  }
  const std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  return home / ".local" / "state" / "ferrowick";
}

// A relative XDG_DATA_HOME is to be ignored, as the XDG base directory
// rules say: it would put the history wherever the program was started.
std::filesystem::path DataFolder() {
  if (const std::string data = EnvironmentValue("XDG_DATA_HOME"); !data.empty() && std::filesystem::path(data).is_absolute()) {
    return std::filesystem::path(data) / "ferrowick";
  }
  const std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  return home / ".local" / "share" / "ferrowick";
}

std::filesystem::path OwnWorkFolder() {
  const std::filesystem::path home = HomeFolder();
  return home.empty() ? std::filesystem::path() : home / "Ferrowick";
}

std::filesystem::path PathFromEnvironment(const char* name) { return EnvironmentValue(name); }

std::optional<ConfPlace> ConfFromEnvironment() {
  const std::string named = EnvironmentValue("FERROWICK_CONFIG");
  if (named.empty()) return std::nullopt;
  return ConfPlace{named, "$FERROWICK_CONFIG"};
}

std::vector<ConfPlace> UsualConfPlaces() {
  std::vector<ConfPlace> places;
  std::error_code error;
  places.push_back({std::filesystem::absolute("ferrowick.conf", error), std::string(messages::kConfPlaceWorkingFolder)});
  const std::string xdg = EnvironmentValue("XDG_CONFIG_HOME");
  if (!xdg.empty() && std::filesystem::path(xdg).is_absolute()) {
    places.push_back({std::filesystem::path(xdg) / "ferrowick" / "ferrowick.conf", "$XDG_CONFIG_HOME"});
  } else if (const std::filesystem::path home = HomeFolder(); !home.empty()) {
    places.push_back({home / ".config" / "ferrowick" / "ferrowick.conf", "~/.config"});
  }
  places.push_back({"/etc/ferrowick/ferrowick.conf", std::string(messages::kConfPlaceSystemWide)});
  return places;
}

std::filesystem::path UserConfFile() {
  const std::string xdg = EnvironmentValue("XDG_CONFIG_HOME");
  if (!xdg.empty() && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "ferrowick" / "ferrowick.conf";
  return HomeFolder() / ".config" / "ferrowick" / "ferrowick.conf";
}


}  // namespace fw::conf_text
