#include <iostream>

#include "cli/cli_context.h"
#include "server/server_check.h"

namespace fw {
namespace {

// `ferrowick server-check`: logs in with both accounts of ferrowick.conf and
// says what it found, one line per account on stdout. Exit status 0 only
// when both accounts logged in. Passwords are never printed.
void RunServerCheck(CliContext& context) {
  const auto& server = context.Server();
  if (!server) {
    context.Terminal().Note("server-check: " + server.error().message);
    context.exitCode = kExitFailure;
    return;
  }
  std::cout << "server " << server->host << ":" << server->port << " (tls "
            << (server->tls == TlsMode::kRequired ? "required" : "off") << ", settings from "
            << server->source.string() << ")\n";
  bool allAccepted = true;
  for (const AccountCheck& check : CheckServerAccounts(*server, context.Trace())) {
    std::cout << DescribeCheck(check) << '\n';
    allAccepted = allAccepted && check.loginAccepted;
  }
  std::cout.flush();
  context.exitCode = allAccepted ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddServerCommands(CLI::App& app, CliContext& context) {
  app.add_subcommand("server-check",
                     "Log in with the upload and the update account of ferrowick.conf and report, for each: "
                     "server reachable, login accepted, TLS in use")
      ->callback([&context] { RunServerCheck(context); });
}

}  // namespace fw
