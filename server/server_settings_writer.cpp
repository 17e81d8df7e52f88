#include "server/server_settings_writer.h"

#include <array>
#include <cstdint>
#include <span>
#include <sstream>
#include <utility>

#include "core/file_io.h"
#include "core/messages.h"
#include "core/settings_file.h"
#include "core/conf_text.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using conf_text::Lower;
using conf_text::Trim;

// The keys the form sets; every other [server] line of an earlier file stays.
constexpr std::array<std::string_view, 8> kManagedKeys = {"host",        "port",           "tls",
                                                          "upload_user", "upload_password", "update_user",
                                                          "update_password", "update_public_key"};

bool IsManagedKey(std::string_view key) {
  for (std::string_view managed : kManagedKeys) {
    if (key == managed) return true;
  }
  return false;
}

// The loader trims blanks and starts a comment at '#' or ';' at the value's
// start or after a blank; such values travel in double quotes.
bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return false;
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  if (isBlank(value.front()) || isBlank(value.back())) return true;
  if (value.front() == '#' || value.front() == ';' || value.front() == '"') return true;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == '#' || value[i] == ';') && isBlank(value[i - 1])) return true;
  }
  return false;
}

std::string Line(std::string_view key, std::string_view value) {
  std::string line(key);
  line += " = ";
  if (NeedsQuotes(value)) {
    line += '"';
    line += value;
    line += '"';
  } else {
    line += value;
  }
  line += '\n';
  return line;
}

// How many of the update account's three fields `draft` fills.
int UpdateFieldsSet(const ServerSettings& draft) {
  return static_cast<int>(!draft.updateUser.empty()) + static_cast<int>(!draft.updatePassword.empty()) +
         static_cast<int>(!draft.updatePublicKey.empty());
}

// The text values the file takes, with their keys, in the form's order.
std::array<std::pair<std::string_view, const std::string*>, 6> WrittenValues(const ServerSettings& draft) {
  return {{{"host", &draft.host},
           {"upload_user", &draft.uploadUser},
           {"upload_password", &draft.uploadPassword},
           {"update_user", &draft.updateUser},
           {"update_password", &draft.updatePassword},
           {"update_public_key", &draft.updatePublicKey}}};
}

// The key lines of [server] in an earlier file that the form does not set,
// and the [site] section whole: the form shows neither, and saving it must
// not change how the site works.
struct KeptText {
  std::string server;
  std::string site;
};
KeptText KeptLines(std::string_view previousText) {
  KeptText kept;
  std::istringstream in{std::string(previousText)};
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      section = Lower(Trim(text.substr(1, text.size() > 1 ? text.size() - 2 : 0)));
      continue;
    }
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (section == "site") {
      kept.site += std::string(text) + '\n';
      continue;
    }
    if (section != "server") continue;
    if (IsManagedKey(Lower(Trim(text.substr(0, equals))))) continue;
    kept.server += std::string(text) + '\n';
  }
  return kept;
}

// A settings file is a few lines; anything near this size is not one.
constexpr std::size_t kSettingsFileLimit = 1 << 20;

// The earlier file's text; none at all is an empty text.
Result<std::string> ReadText(const fs::path& file) {
  auto text = ReadBoundedFile(file, kSettingsFileLimit);
  if (!text && text.error().code == ErrorCode::kNotFound) return std::string();
  if (!text) return Fail(text.error().code, messages::FileStep(messages::kStepRead, file.string()) + ": " + text.error().message);
  return text;
}

}  // namespace

fs::path UserServerSettingsPath() { return conf_text::UserConfFile(); }

std::optional<HidingServerSettings> FindHidingServerSettings() {
  if (const auto named = conf_text::ConfFromEnvironment()) {
    return HidingServerSettings{named->path, HidingServerSettings::Reason::kEnvironment};
  }
  std::error_code error;
  const fs::path local = fs::absolute("ferrowick.conf", error);
  if (!error && fs::is_regular_file(local, error)) {
    // The user's own file in the working folder hides nothing.
    const fs::path user = UserServerSettingsPath();
    if (!fs::exists(user, error) || !fs::equivalent(local, user, error)) {
      return HidingServerSettings{local, HidingServerSettings::Reason::kWorkingFolder};
    }
  }
  return std::nullopt;
}

bool IsWritableSettingsValue(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  return !NeedsQuotes(value) || value.find('"') == std::string_view::npos;
}

std::optional<std::string> ServerSettingsProblem(const ServerSettings& draft) {
  if (draft.host.empty()) return std::string(messages::kServerFormHostMissing);
  if (draft.uploadUser.empty() || draft.uploadPassword.empty()) return std::string(messages::kServerFormUploadMissing);
  if (const int updateFields = UpdateFieldsSet(draft); updateFields != 0 && updateFields != 3) {
    return std::string(messages::kServerFormUpdateIncomplete);
  }
  if (draft.port < 1 || draft.port > 65535) return std::string(messages::kServerFormPortOutOfRange);
  for (const auto& [key, value] : WrittenValues(draft)) {
    // The text names the key only: the value may be a password.
    if (!IsWritableSettingsValue(*value)) return messages::ServerFormValueNotWritable(std::string(key));
  }
  return std::nullopt;
}

Result<std::string> ServerSettingsText(const ServerSettings& settings, std::string_view previousText) {
  if (auto problem = ServerSettingsProblem(settings)) return Fail(ErrorCode::kInvalidArgument, *std::move(problem));
  const bool withUpdate = !settings.updateUser.empty();

  std::string text =
      "# ferrowick.conf: the FTP server and its accounts (see ferrowick.conf.example).\n"
      "# It holds passwords: keep it readable by its owner only (chmod 600).\n"
      "[server]\n";
  text += Line("host", settings.host);
  text += Line("port", std::to_string(settings.port));
  text += Line("tls", settings.tls == TlsMode::kRequired ? "required" : "off");
  text += Line("upload_user", settings.uploadUser);
  text += Line("upload_password", settings.uploadPassword);
  if (withUpdate) {
    text += Line("update_user", settings.updateUser);
    text += Line("update_password", settings.updatePassword);
    text += Line("update_public_key", settings.updatePublicKey);
  }
  const KeptText kept = KeptLines(previousText);
  text += kept.server;
  if (!kept.site.empty()) text += "\n[site]\n" + kept.site;
  return text;
}

Result<void> WriteServerSettings(const fs::path& file, const ServerSettings& settings) {
  auto previous = ReadText(file);
  if (!previous) return Fail(previous.error());
  auto text = ServerSettingsText(settings, *previous);
  if (!text) return Fail(text.error());

  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (auto made = MakePrivateFolders(folder); !made) return made;
  // The file holds passwords: private from its creation on.
  return ReplaceFileDurably(file, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                            FileReaders::kOwnerOnly);
}

}  // namespace fw
