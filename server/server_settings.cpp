#include "server/server_settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/messages.h"
#include "core/file_io.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "core/conf_text.h"
#include "server/conf_access.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using conf_text::Lower;
using conf_text::Trim;

using Place = conf_text::ConfPlace;

std::vector<std::string> KeysAmong(const std::vector<std::string>& keys, const std::set<std::string>& among) {
  std::vector<std::string> found;
  for (const auto& key : keys) {
    if (among.count(key) != 0) found.push_back(key);
  }
  return found;
}

std::string Describe(const std::vector<Place>& places) {
  std::string text;
  for (const auto& place : places) {
    if (!text.empty()) text += ", ";
    text += PathText(place.path) + " (" + place.why + ")";
  }
  return text;
}

// "value", "value   # comment", "\"va#lue\"  ; comment". A '#' or ';' starts
// a comment only at the start of the value or after a blank, so passwords
// may hold them; quotes keep blanks and comment characters.
Result<std::string> ValueOf(std::string_view raw, const std::string& where) {
  const std::string text = Trim(raw);
  if (!text.empty() && text.front() == '"') {
    const auto close = text.find('"', 1);
    if (close == std::string::npos) return Fail(ErrorCode::kInvalidArgument, messages::ConfLineFault(where, messages::kConfClosingQuoteMissing));
    const std::string rest = Trim(std::string_view(text).substr(close + 1));
    if (!rest.empty() && rest.front() != '#' && rest.front() != ';') {
      return Fail(ErrorCode::kInvalidArgument, messages::ConfLineFault(where, messages::kConfTextAfterQuote));
    }
    return text.substr(1, close - 1);
  }
  if (!text.empty() && (text.front() == '#' || text.front() == ';')) return std::string();
  std::size_t end = text.size();
  for (std::size_t i = 1; i < text.size(); ++i) {
    if ((text[i] == '#' || text[i] == ';') && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
      end = i;
      break;
    }
  }
  return Trim(std::string_view(text).substr(0, end));
}

// The keys of the two sections the program reads.
struct ConfSections {
  std::map<std::string, std::string> server;
  std::map<std::string, std::string> site;
};

// The [server] and [site] keys, and in `outside` the keys found before any
// section or in another one (a common slip: the keys above the [server] line).
Result<ConfSections> ReadServerSection(const fs::path& path, std::vector<std::string>& warnings,
                                       std::set<std::string>& outside) {
  // The same bound as fk.ini: a link to /dev/zero is not read for ever.
  auto bytes = ReadBoundedFile(path, kMaxSettingsFileBytes);
  if (!bytes) return Fail(ErrorCode::kIoError, messages::ConfUnreadable(PathText(path), bytes.error().message));
  // Notepad's "UTF-8 mit BOM" and PowerShell's UTF-16 are the usual ways a
  // file written on Windows arrives.
  auto decoded = SettingsFileText(*bytes);
  if (!decoded) return Fail(ErrorCode::kInvalidArgument, messages::ConfUnreadable(PathText(path), decoded.error().message));
  std::istringstream in(*decoded);
  ConfSections values;
  std::string section;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = messages::ConfLine(PathText(path), number);
    const std::string text = Trim(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      if (text.back() != ']') return Fail(ErrorCode::kInvalidArgument, messages::ConfLineFault(where, messages::kConfSectionNotClosed));
      section = Lower(Trim(std::string_view(text).substr(1, text.size() - 2)));
      continue;
    }
    const auto equals = text.find('=');
    if (equals == std::string::npos) return Fail(ErrorCode::kInvalidArgument, messages::ConfLineFault(where, messages::kConfExpectedKeyValue));
    const std::string key = Lower(Trim(std::string_view(text).substr(0, equals)));
    auto value = ValueOf(std::string_view(text).substr(equals + 1), where);
    if (!value) return Fail(value.error());
    if (section == "site") {
      values.site[key] = *value;
      continue;
    }
    if (section != "server") {
      warnings.push_back(messages::ConfKeyOutsideServer(where, key));
      outside.insert(key);
      continue;
    }
    values.server[key] = *value;
  }
  return values;
}

// The [site] section: how this site works beyond the server's accounts.
// Both keys are switches with two words each; anything else is refused, so
// that a typing slip does not silently keep the default.
Result<void> ReadSiteSection(const fs::path& path, const std::map<std::string, std::string>& site,
                             ServerSettings& settings) {
  for (const auto& [key, value] : site) {
    const std::string word = Lower(value);
    if (key == "offline") {
      if (word != "queue" && word != "off") {
        return Fail(ErrorCode::kInvalidArgument,
                    messages::ConfBadValue(PathText(path), "offline", messages::kConfOfflineValues) + " \"" + value + "\"");
      }
      settings.queueWhenOffline = word == "queue";
    } else if (key == "history_upload") {
      if (word != "on" && word != "off") {
        return Fail(ErrorCode::kInvalidArgument,
                    messages::ConfBadValue(PathText(path), "history_upload", messages::kConfOnOffValues) + " \"" + value + "\"");
      }
      settings.historyUpload = word == "on";
    } else {
      settings.warnings.push_back(messages::ConfUnknownKey(PathText(path), key));
    }
  }
  return {};
}

Result<ServerSettings> ParseServerConf(const fs::path& path, const std::string& searched) {
  ServerSettings settings;
  settings.source = path;
  std::set<std::string> outside;
  auto sections = ReadServerSection(path, settings.warnings, outside);
  if (!sections) return Fail(sections.error());
  if (auto site = ReadSiteSection(path, sections->site, settings); !site) return Fail(site.error());
  const std::map<std::string, std::string>* values = &sections->server;

  const auto missingOf = [&values](std::initializer_list<const char*> keys) {
    std::vector<std::string> missing;
    for (const char* key : keys) {
      const auto found = values->find(key);
      if (found == values->end() || found->second.empty()) missing.emplace_back(key);
    }
    return missing;
  };
  // A site without a program publisher has no update account: the three
  // update keys are optional, but only together.
  if (const auto missing = missingOf({"host", "upload_user", "upload_password"}); !missing.empty()) {
    return Fail(ErrorCode::kConfigMissing, messages::ConfMissingKeys(PathText(path), missing, searched, KeysAmong(missing, outside)));
  }
  if (const auto missing = missingOf({"update_user", "update_password", "update_public_key"});
      !missing.empty() && missing.size() < 3) {
    return Fail(ErrorCode::kConfigMissing, messages::ConfIncompleteUpdateAccount(PathText(path), missing));
  }
  static const char* const kKnown[] = {"host",        "port",          "tls",           "tls_ca_file",
                                       "upload_user", "upload_password", "update_user", "update_password",
                                       "update_public_key", "connect_timeout", "reply_timeout", "stall_timeout"};
  for (const auto& [key, value] : *values) {
    bool known = false;
    for (const char* name : kKnown) known = known || key == name;
    if (!known) settings.warnings.push_back(messages::ConfUnknownKey(PathText(path), key));
  }

  const auto& v = *values;
  settings.host = v.at("host");
  if (const auto port = v.find("port"); port != v.end() && !port->second.empty()) {
    int number = 0;
    const auto [end, error] = std::from_chars(port->second.data(), port->second.data() + port->second.size(), number);
    if (error != std::errc() || end != port->second.data() + port->second.size() || number < 1 || number > 65535) {
      return Fail(ErrorCode::kInvalidArgument,
                  messages::ConfBadValue(PathText(path), "port", messages::kConfPortRange) + " \"" +
                      port->second + "\"");
    }
    settings.port = number;
  }
  if (const auto tls = v.find("tls"); tls != v.end() && !tls->second.empty()) {
    const std::string mode = Lower(tls->second);
    if (mode == "off") {
      settings.tls = TlsMode::kOff;
    } else if (mode == "required") {
      settings.tls = TlsMode::kRequired;
    } else {
      return Fail(ErrorCode::kInvalidArgument,
                  messages::ConfBadValue(PathText(path), "tls", messages::kConfTlsValues) + " \"" + tls->second + "\"");
    }
  }
  if (const auto ca = v.find("tls_ca_file"); ca != v.end() && !ca->second.empty()) {
    fs::path caFile = PathFromUtf8(ca->second);
    // A relative trust anchor sits next to the settings file.
    if (caFile.is_relative()) caFile = path.parent_path() / caFile;
    settings.tlsCaFile = caFile;
  }
  // Slow sites need longer waits; seconds, a whole positive number each.
  for (auto [key, target] : {std::pair{"connect_timeout", &settings.timeouts.connect},
                             std::pair{"reply_timeout", &settings.timeouts.reply},
                             std::pair{"stall_timeout", &settings.timeouts.stall}}) {
    const auto found = v.find(key);
    if (found == v.end() || found->second.empty()) continue;
    const std::string& text = found->second;
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1) {
      return Fail(ErrorCode::kInvalidArgument,
                  messages::ConfBadValue(PathText(path), key, messages::kConfSecondsRange) + " \"" + text + "\"");
    }
    *target = std::chrono::seconds(seconds);
  }
  settings.uploadUser = v.at("upload_user");
  settings.uploadPassword = v.at("upload_password");
  const auto optional = [&v](const char* key) {
    const auto found = v.find(key);
    return found == v.end() ? std::string() : found->second;
  };
  settings.updateUser = optional("update_user");
  settings.updatePassword = optional("update_password");
  settings.updatePublicKey = optional("update_public_key");

  if (std::string warning = ReadableByOthersWarning(path); !warning.empty()) {
    settings.warnings.push_back(std::move(warning));
  }
  return settings;
}

}  // namespace

Result<ServerSettings> LoadServerSettings(const std::optional<fs::path>& explicitPath) {
  // A file named on purpose is the one meant: when it is missing, another
  // file found further down would only hide the mistake.
  std::vector<Place> named;
  if (explicitPath && !explicitPath->empty()) {
    named.push_back({*explicitPath, "--server-config"});
  } else if (auto fromEnvironment = conf_text::ConfFromEnvironment()) {
    named.push_back(*fromEnvironment);
  }
  if (!named.empty()) {
    std::error_code error;
    if (fs::is_directory(named.front().path, error)) {
      return Fail(ErrorCode::kConfigMissing, messages::ConfIsFolder(Describe(named)));
    }
    if (!fs::exists(named.front().path, error)) {
      return Fail(ErrorCode::kConfigMissing, messages::ConfNamedFileMissing(Describe(named)));
    }
    return ParseServerConf(named.front().path, Describe(named));
  }

  const std::vector<Place> places = conf_text::UsualConfPlaces();
  for (std::size_t i = 0; i < places.size(); ++i) {
    std::error_code error;
    // A folder where the file belongs is a mistake to name, not a reason
    // to read a file further down the search.
    if (fs::is_directory(places[i].path, error)) {
      return Fail(ErrorCode::kConfigMissing,
                  messages::ConfIsFolder(Describe(std::vector<Place>{places[i]})));
    }
    if (fs::exists(places[i].path, error)) {
      return ParseServerConf(places[i].path,
                           Describe(std::vector<Place>(places.begin(), places.begin() + static_cast<long>(i) + 1)));
    }
  }
  return Fail(ErrorCode::kConfigMissing,
              messages::ConfNotFound(Describe(places)));
}

std::string UsualConfPlacesText() { return Describe(conf_text::UsualConfPlaces()); }

}  // namespace fw
