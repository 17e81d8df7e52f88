#include <iostream>

#include "core/messages.h"
#include "cli/cli_context.h"
#include "core/text.h"
#include "server/server_check.h"

namespace fw {
namespace {

// `ferrowick server-check`: logs in with both accounts of ferrowick.conf and
// says what it found, one line per account on stdout. Exit status 0 only
// when every account the site has set up logged in. Passwords are never printed.
void RunServerCheck(CliContext& context) {
  const auto& server = context.Server();
  if (!server) {
    context.Terminal().Note(server.error().message);
    context.exitCode = kExitFailure;
    return;
  }
  std::cout << "Server " << server->host << ":" << server->port << " (TLS "
            << (server->tls == TlsMode::kRequired ? "erforderlich" : "aus") << ", Einstellungen aus "
            << server->source.string() << ")\n";
  bool allAccepted = true;
  for (const AccountCheck& check : CheckServerAccounts(*server, context.Trace())) {
    // The reason may quote the server's reply.
    std::cout << ShownSafely(DescribeCheck(check)) << '\n';
    allAccepted = allAccepted && (!check.configured || check.loginAccepted);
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
