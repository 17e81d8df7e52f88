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
  bool reachable = false;      // the server answered
  bool loginAccepted = false;  // the account logged in
  bool tlsInUse = false;       // login and transfers encrypted
  std::string problem;         // why not, when the login failed; no password in it
};

// Logs in with the upload account and with the update account, each on its
// own connection, and logs out again.
std::vector<AccountCheck> CheckServerAccounts(const ServerSettings& settings, TraceLog* trace,
                                              const FtpTimeouts& timeouts = {});

// One line per account: "upload account FKUPLOAD01: reachable yes, login
// accepted yes, TLS in use no".
std::string DescribeCheck(const AccountCheck& check);

}  // namespace fw
