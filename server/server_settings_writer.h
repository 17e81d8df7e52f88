#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/server_settings.h"

namespace fw {

// The last place the loader searches.
inline constexpr std::string_view kSystemServerSettingsFile = "/etc/ferrowick/ferrowick.conf";

// The user's own ferrowick.conf: $XDG_CONFIG_HOME/ferrowick/ferrowick.conf
// when that variable holds an absolute path, else ~/.config/ferrowick/...
// The same place the loader searches fourth.
std::filesystem::path UserServerSettingsPath();

// A file that the loader reads before the user's own one, so that settings
// saved there would have no effect.
struct HidingServerSettings {
  enum class Reason {
    kEnvironment,    // $FERROWICK_CONFIG names a file (taken even when missing)
    kWorkingFolder,  // ./ferrowick.conf exists
  };
  std::filesystem::path path;
  Reason reason = Reason::kEnvironment;
};

// Looks for a file earlier in the loader's search than the user's own one.
std::optional<HidingServerSettings> FindHidingServerSettings();

// Whether `value` can stand in ferrowick.conf so that the loader reads it
// back unchanged: one line, and no double quote where quotes are needed to
// keep blanks or comment characters.
bool IsWritableSettingsValue(std::string_view value);

// Why `draft` cannot be saved, in the German text the settings forms' status
// line shows: no host, an upload account without name or password, an update
// account with only some of its three fields, a port outside 1 to 65535, a
// value the file cannot hold. The first of these wins; nullopt when `draft`
// can be saved. The forms ask before they save, the writer refuses the same
// drafts with the same text, so what a form lets through is always written.
std::optional<std::string> ServerSettingsProblem(const ServerSettings& draft);

// The [server] section for `settings`: host, port, tls, the upload account
// and, when set, the update account with its public key. Lines of other keys
// in [server] of `previousText` (tls_ca_file, time-outs, ...) are kept, so
// saving the form loses nothing it does not show. A draft with a
// ServerSettingsProblem fails with that text.
Result<std::string> ServerSettingsText(const ServerSettings& settings, std::string_view previousText);

// Writes ServerSettingsText to `file`: missing folders are created with mode
// 0700, the file gets mode 0600 and appears under its name only when whole
// (temporary name in the same folder, flush, rename).
Result<void> WriteServerSettings(const std::filesystem::path& file, const ServerSettings& settings);

}  // namespace fw
