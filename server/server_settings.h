#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace fw {

enum class TlsMode { kOff, kRequired };

// How long the FTP sessions with this server wait ([server] connect_timeout,
// reply_timeout, stall_timeout in ferrowick.conf); slow sites raise them.
struct ServerTimeouts {
  // Connecting, including the login.
  std::chrono::seconds connect{10};
  // One server reply.
  std::chrono::seconds reply{30};
  // A transfer slower than 1 byte/s for this long counts as stalled.
  std::chrono::seconds stall{30};
};

// The server and its accounts, from ferrowick.conf. Passwords live only
// here and in the FTP layer's login; nothing prints them.
struct ServerSettings {
  std::string host;
  int port = 21;
  TlsMode tls = TlsMode::kOff;
  std::filesystem::path tlsCaFile;  // optional trust anchor for TLS (tls_ca_file)
  std::string uploadUser;
  std::string uploadPassword;
  std::string updateUser;
  std::string updatePassword;
  std::string updatePublicKey;  // minisign public key (base64 line)
  ServerTimeouts timeouts;      // every session with this server uses them
  std::filesystem::path source; // the file the values came from
  // [site] offline = queue: a backup that cannot reach the server is kept
  // in the outbox without asking (backup --offline on every run).
  bool queueWhenOffline = false;
  // [site] history_upload = on: each service history record is also stored
  // on the server, beside the device's logs.
  bool historyUpload = false;
  // Whether the site has a program publisher: the update account and its
  // public key are set (all three or none, the loader sees to that).
  bool HasUpdateAccount() const { return !updateUser.empty(); }
  std::vector<std::string> warnings;  // e.g. a password file others can read
};

// Looks up ferrowick.conf: the explicit path when given, else
// FERROWICK_CONFIG, else the platform's usual places (conf_text.h: on Linux
// ./ferrowick.conf, $XDG_CONFIG_HOME or ~/.config, /etc/ferrowick; on
// Windows the working folder and %APPDATA%\ferrowick). The error names what
// is missing and every place it looked.
Result<ServerSettings> LoadServerSettings(const std::optional<std::filesystem::path>& explicitPath);

// The usual search after --server-config and FERROWICK_CONFIG, as the
// missing-file message lists it: "PATH (why), PATH (why)".
std::string UsualConfPlacesText();

}  // namespace fw
