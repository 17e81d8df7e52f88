#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_context.h"
#include "cli/json_feedback.h"
#include "core/messages.h"
#include "core/text.h"
#include "device/image_header.h"
#include "outbox/outbox.h"

namespace fw {
namespace {

struct OutboxOptions {
  bool json = false;
  bool sendJson = false;
};

// item.json and --json keep the time in UTC; a person reads it in local
// time, as the history and the stamps show theirs. A time edited by hand
// into something else is shown as it stands.
std::string ShownLocally(const std::string& createdUtc) {
  const IsoTime read = ParseIsoTime(createdUtc);
  return read.reading == IsoTimeReading::kRead ? ShowLocalTime(read.time) : createdUtc;
}

nlohmann::json ItemFacts(const OutboxItem& item, const ServerSettings* server) {
  nlohmann::json facts = {{"id", item.id},
                          {"created", item.created},
                          {"host", item.host},
                          {"port", item.port},
                          {"deviceFolder", item.deviceFolder},
                          {"bytes", item.bytes}};
  facts["log"] = item.logName.empty() ? nlohmann::json() : nlohmann::json(item.logName);
  facts["backup"] = item.backupName.empty()
                        ? nlohmann::json()
                        : nlohmann::json{{"folder", item.backupName}, {"files", item.backupFiles}};
  if (server != nullptr) facts["thisServer"] = SameServer(item, *server);
  return facts;
}

// `ferrowick outbox`: what waits, oldest first. The server settings only
// tell which items this PC's server would take; without them the list
// still shows.
int ListOutbox(CliContext& context, bool json) {
  const std::filesystem::path outbox = OutboxFolder();
  if (outbox.empty()) {
    std::cerr << messages::kOutboxFolderUnknown << '\n';
    return kExitFailure;
  }
  auto contents = ReadOutbox(outbox);
  if (!contents) {
    std::cerr << ShownSafely(contents.error().message) << '\n';
    return kExitFailure;
  }
  const LoadedServer& loaded = context.Server();
  const ServerSettings* server = loaded.settings ? &*loaded.settings : nullptr;
  const std::string shownFolder = ShownSafely(PathText(outbox), LineBreaks::kEscape);
  if (json) {
    for (const OutboxItem& item : contents->items) std::cout << ItemFacts(item, server).dump() << '\n';
  } else if (contents->items.empty() && contents->unreadable.empty()) {
    std::cout << messages::OutboxEmpty(shownFolder) << '\n';
  } else {
    std::cout << messages::OutboxHeading(shownFolder) << '\n';
    for (const OutboxItem& item : contents->items) {
      // item.json may have been edited by hand: nothing of it reaches the
      // terminal unescaped.
      std::string line = messages::OutboxLine(ShownLocally(item.created), item.deviceFolder, item.logName, item.backupName,
                                              item.backupFiles.size(), item.host);
      if (server != nullptr && !SameServer(item, *server)) line += "  " + std::string(messages::kOutboxOtherServer);
      std::cout << "  " << ShownSafely(line, LineBreaks::kEscape) << '\n';
    }
    std::cout << messages::OutboxWaitingText(contents->items.size() + contents->unreadable.size()) << '\n';
  }
  std::cout.flush();
  for (const auto& name : contents->unreadable) {
    std::cerr << ShownSafely(messages::OutboxItemUnreadable(name), LineBreaks::kEscape) << '\n';
  }
  return kExitSuccess;
}

// `ferrowick outbox send`: everything for this server, oldest first. Exit
// status 1 when an item for this server stayed behind.
void SendOutboxCommand(CliContext& context) {
  const LoadedServer& loaded = context.Server();
  TerminalFeedback& terminal = context.Terminal();
  if (!loaded.settings) {
    terminal.ShowMessage(loaded.error, MessageKind::kFailure);
    context.exitCode = kExitFailure;
    EmitJsonResult(context, {{"sent", 0}, {"waiting", OutboxWaiting(OutboxFolder())}});
    return;
  }
  const std::filesystem::path outbox = OutboxFolder();
  if (outbox.empty()) {
    terminal.ShowMessage(messages::kOutboxFolderUnknown, MessageKind::kFailure);
    context.exitCode = kExitFailure;
    EmitJsonResult(context, {{"sent", 0}, {"waiting", 0}});
    return;
  }
  const OutboxSent sent = SendOutbox(outbox, *loaded.settings, terminal, context.Trace());
  for (const auto& problem : sent.problems) terminal.ShowMessage(problem, MessageKind::kFailure);
  const bool thisServerWaits = sent.waiting > sent.otherServer;
  context.exitCode = thisServerWaits || !sent.problems.empty() ? kExitFailure : kExitSuccess;
  if (terminal.Json() != nullptr) {
    nlohmann::json logs = nlohmann::json::array();
    for (const auto& log : sent.logs) {
      logs.push_back({{"item", log.id},
                      {"deviceFolder", log.deviceFolder},
                      {"queuedName", log.queuedName},
                      {"storedName", log.storedName}});
    }
    EmitJsonResult(context, {{"sent", sent.sent},
                             {"sentItems", sent.sentIds},
                             {"logs", logs},
                             {"waiting", sent.waiting},
                             {"otherServer", sent.otherServer},
                             {"serverUnreachable", sent.serverUnreachable}});
    return;
  }
  if (sent.sent == 0 && sent.waiting == sent.otherServer && sent.problems.empty()) {
    std::cout << messages::kOutboxNothingToSend << '\n';
  } else if (sent.sent > 0) {
    std::cout << messages::OutboxSentText(sent.sent) << '\n';
  }
  for (const auto& log : sent.logs) {
    if (log.storedName == log.queuedName) continue;
    std::cout << ShownSafely(messages::OutboxLogStoredAs(log.deviceFolder, log.queuedName, log.storedName),
                             LineBreaks::kEscape)
              << '\n';
  }
  if (sent.waiting > 0) std::cout << messages::OutboxWaitingText(sent.waiting) << '\n';
  std::cout.flush();
}

}  // namespace

void AddOutboxCommands(CLI::App& app, CliContext& context) {
  auto options = std::make_shared<OutboxOptions>();
  auto* outbox = app.add_subcommand(
      "outbox",
      "List the logs and backups made without the server that wait to be uploaded, oldest first (the folder: "
      "FERROWICK_OUTBOX, else outbox in the user's data folder; see docs/outbox.md)");
  outbox->add_flag("--json", options->json, "Print each waiting item as one JSON object per line");
  outbox->require_subcommand(0, 1);
  auto* send = outbox->add_subcommand(
      "send", "Upload what waits for this PC's server now, oldest first; an item leaves only once the server holds it");
  send->add_flag("--json", options->sendJson,
                 "Write JSON events to standard output, one per line (see docs/json-events.md)");
  send->callback([&context, options] {
    if (options->sendJson) context.Terminal().EnableJson("outbox-send");
    SendOutboxCommand(context);
  });
  outbox->callback([&context, options, outbox] {
    if (outbox->got_subcommand("send")) return;
    context.exitCode = ListOutbox(context, options->json);
  });
}

}  // namespace fw
