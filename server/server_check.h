#pragma once

#include <string>
#include <vector>

#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// What one login attempt found, for `ferrowick server-check`.
struct AccountCheck {
  std::string role;  // "upload" or "update"
  std::string user;
  bool configured = true;      // false: the site has no such account (update only)
  bool reachable = false;      // the server answered
  bool loginAccepted = false;  // the account logged in
  bool tlsInUse = false;       // login and transfers encrypted
  std::string problem;         // why not, when the login failed; no password in it
};

// Logs in with the upload account and, where the site has one, with the
// update account, each on its own connection, and logs out again. A site
// without an update account gets an entry that says so, with no login.
std::vector<AccountCheck> CheckServerAccounts(const ServerSettings& settings, TraceLog* trace,
                                              const FtpTimeouts& timeouts = {});

// One line per account, in German: "Upload-Konto FKUPLOAD01: Server
// erreichbar ja, Anmeldung angenommen ja, TLS nein".
std::string DescribeCheck(const AccountCheck& check);

}  // namespace fw
