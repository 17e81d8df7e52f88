#include "server/server_check.h"

namespace fw {
namespace {

AccountCheck CheckOne(const ServerSettings& settings, const std::string& role, const std::string& user,
                      const std::string& password, TraceLog* trace, const FtpTimeouts& timeouts) {
  AccountCheck check;
  check.role = role;
  check.user = user;
  FtpSession session(MakeAccount(settings, user, password), timeouts, trace);
  auto connected = session.Connect();
  check.reachable = session.ServerAnswered();
  check.loginAccepted = static_cast<bool>(connected);
  check.tlsInUse = session.UsesTls();
  if (!connected) check.problem = connected.error().message;
  return check;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::vector<AccountCheck> CheckServerAccounts(const ServerSettings& settings, TraceLog* trace,
                                              const FtpTimeouts& timeouts) {
  return {CheckOne(settings, "upload", settings.uploadUser, settings.uploadPassword, trace, timeouts),
          CheckOne(settings, "update", settings.updateUser, settings.updatePassword, trace, timeouts)};
}

std::string DescribeCheck(const AccountCheck& check) {
  std::string line = check.role + " account " + check.user + ": reachable " + YesNo(check.reachable) +
                     ", login accepted " + YesNo(check.loginAccepted) + ", TLS in use " + YesNo(check.tlsInUse);
  if (!check.problem.empty()) line += " (" + check.problem + ")";
  return line;
}

}  // namespace fw
