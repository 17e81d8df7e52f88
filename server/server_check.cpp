#include "server/server_check.h"

#include "core/messages.h"

namespace fw {
namespace {

AccountCheck CheckOne(const ServerSettings& settings, const std::string& role, const std::string& user,
                      const std::string& password, TraceLog* trace, const FtpTimeouts& timeouts) {
  AccountCheck check;
  check.role = role;
  check.user = user;
  // A check answers for now: a server whose sessions are all taken says
  // so at once instead of being waited out.
  FtpTimeouts now = timeouts;
  if (!now.sessionLimitPatience) now.sessionLimitPatience = std::chrono::milliseconds(0);
  FtpSession session(MakeAccount(settings, user, password), now, trace);
  auto connected = session.Connect();
  check.reachable = session.ServerAnswered();
  check.loginAccepted = static_cast<bool>(connected);
  check.tlsInUse = session.UsesTls();
  if (!connected) check.problem = connected.error().message;
  return check;
}

}  // namespace

std::vector<AccountCheck> CheckServerAccounts(const ServerSettings& settings, TraceLog* trace,
                                              const FtpTimeouts& timeouts) {
  std::vector<AccountCheck> checks;
  checks.push_back(CheckOne(settings, "upload", settings.uploadUser, settings.uploadPassword, trace, timeouts));
  if (settings.HasUpdateAccount()) {
    checks.push_back(CheckOne(settings, "update", settings.updateUser, settings.updatePassword, trace, timeouts));
  } else {
    AccountCheck update;
    update.role = "update";
    update.configured = false;
    checks.push_back(update);
  }
  return checks;
}

std::string DescribeCheck(const AccountCheck& check) {
  const std::string role(check.role == "update" ? messages::kAccountUpdate : messages::kAccountUpload);
  if (!check.configured) return role + ": " + std::string(messages::kAccountNotSetUp);
  std::string line =
      messages::ServerCheckLine(role, check.user, check.reachable, check.loginAccepted, check.tlsInUse);
  if (!check.problem.empty()) line += " (" + check.problem + ")";
  return line;
}

}  // namespace fw
