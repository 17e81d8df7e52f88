#include <iostream>
#include <memory>

#include "core/messages.h"
#include "cli/cli_context.h"
#include "cli/json_feedback.h"
#include "core/text.h"
#include "server/server_check.h"

namespace fw {
namespace {

// `ferrowick server-check`: logs in with both accounts of ferrowick.conf and
// says what it found, one line per account on stdout. Exit status 0 only
// when every account the site has set up logged in. Passwords are never printed.
void RunServerCheck(CliContext& context) {
  const LoadedServer& loaded = context.Server();
  const std::optional<ServerSettings>& server = loaded.settings;
  if (!server) {
    context.Terminal().Note(loaded.error);
    context.exitCode = kExitFailure;
    EmitJsonResult(context);
    return;
  }
  const bool asJson = context.Terminal().Json() != nullptr;
  if (!asJson) {
    std::cout << messages::ServerCheckHeading(server->host, server->port, server->tls == TlsMode::kRequired,
                                              PathText(server->source))
              << '\n';
  }
  bool allAccepted = true;
  nlohmann::json accounts = nlohmann::json::array();
  for (const AccountCheck& check : CheckServerAccounts(*server, context.Trace())) {
    // The reason may quote the server's reply.
    if (!asJson) std::cout << ShownSafely(DescribeCheck(check)) << '\n';
    accounts.push_back({{"role", check.role},
                        {"user", check.user},
                        {"configured", check.configured},
                        {"reachable", check.reachable},
                        {"loginAccepted", check.loginAccepted},
                        {"tls", check.tlsInUse},
                        {"problem", check.problem}});
    allAccepted = allAccepted && (!check.configured || check.loginAccepted);
  }
  std::cout.flush();
  context.exitCode = allAccepted ? kExitSuccess : kExitFailure;
  EmitJsonResult(context, {{"server",
                            {{"host", server->host},
                             {"port", server->port},
                             {"tls", server->tls == TlsMode::kRequired},
                             {"settings", PathText(server->source)}}},
                           {"accounts", accounts}});
}

}  // namespace

void AddServerCommands(CLI::App& app, CliContext& context) {
  auto asJson = std::make_shared<bool>(false);
  auto* check = app.add_subcommand("server-check",
                                   "Log in with the upload and the update account of ferrowick.conf and report, "
                                   "for each: server reachable, login accepted, TLS in use");
  check->add_flag("--json", *asJson, "Write JSON events to standard output, one per line (see docs/json-events.md)");
  check->callback([&context, asJson] {
    if (*asJson) context.Terminal().EnableJson("server-check");
    RunServerCheck(context);
  });
}

}  // namespace fw
