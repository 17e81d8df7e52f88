#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/feedback.h"
#include "core/result.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

// The outbox: what a backup made without the server leaves to be uploaded
// at the next contact with it.
//
// Each item is a folder of its own in the outbox folder, named
// "<UTC time>_<device folder>" so that names sort oldest first. Inside, the
// files stand in the layout they get on the server: item.json with the
// server and the names, "<device folder>/logit/<log>" and
// "<device folder>/<stamp>/<module files>". An item is built under a hidden
// name and renamed into place once every file is on the disk, and it is
// removed only after every file was seen on the server at its final name
// and size, by being renamed to a hidden name first: a kill at any instant
// leaves an item whole, or gone, or sent but still there, and sending it
// again skips the files the server has already.
namespace fw {

class TraceLog;

struct OutboxItem {
  std::filesystem::path folder;  // the item's folder in the outbox
  std::string id;                // the folder's name
  std::string created;           // ISO 8601 UTC, when the backup was made
  // The upload account the live run would have used: where the item goes.
  std::string host;
  int port = 21;
  std::string user;
  std::string deviceFolder;
  std::string logName;     // "<stamp>.txt" in "<device folder>/logit"; empty: no log
  std::string backupName;  // the stamp folder's name; empty: no backup folder
  std::vector<std::string> backupFiles;  // in upload order
  // The run's service history record, "<device folder>/history/<name>";
  // empty: none (the site keeps its records on the PC only).
  std::string historyName;
  std::uint64_t bytes = 0;               // every file together
};

// What a backup without the server hands to the outbox.
struct QueuedUpload {
  std::string deviceFolder;
  std::string logName;                  // empty: no log
  std::span<const std::uint8_t> log;    // the log's bytes
  std::string backupName;               // empty: the backup stays local only
  std::filesystem::path backupFolder;   // the local stamp folder
};

// $FERROWICK_OUTBOX when set, else "outbox" in the user's data folder
// (conf_text::DataFolder). Empty when neither is known.
std::filesystem::path OutboxFolder();

// Copies the log and the backup folder's files into a new item, whole or
// not at all.
Result<OutboxItem> QueueUpload(const std::filesystem::path& outbox, const QueuedUpload& upload,
                               const ServerSettings& settings, std::chrono::system_clock::time_point now);

// Puts the line of a service history record into the waiting item in
// `itemFolder`, to be stored on the server as
// "<device folder>/history/<fileName>" when the item is sent, with the name
// the live run would have given it. kNotFound when the item waits no more
// (another run has sent it).
Result<void> AddHistoryRecord(const std::filesystem::path& itemFolder, const std::string& fileName,
                              std::string_view line);

// The items waiting, oldest first. Clears away what a killed run left
// (half-built or half-removed items). A missing outbox holds nothing. An
// item whose item.json cannot be read is left where it is and reported in
// `unreadable`.
struct OutboxContents {
  std::vector<OutboxItem> items;
  std::vector<std::string> unreadable;
};
Result<OutboxContents> ReadOutbox(const std::filesystem::path& outbox);

// Whether `item` goes to the server `settings` name (host, port and upload
// user as the live run would have logged in).
bool SameServer(const OutboxItem& item, const ServerSettings& settings);

struct OutboxSent {
  std::size_t sent = 0;       // items now on the server and gone from the outbox
  std::size_t waiting = 0;    // items still in the outbox (other servers' included)
  std::size_t otherServer = 0;  // waiting items meant for another server
  // Why an item stayed, in German, one line each.
  std::vector<std::string> problems;
  bool serverUnreachable = false;
  std::vector<std::string> sentIds;
  // The log of each item sent, and the name it got on the server: another
  // than the item's where a log of that name stood there already.
  struct SentLog {
    std::string id;
    std::string deviceFolder;
    std::string queuedName;
    std::string storedName;
  };
  std::vector<SentLog> logs;
};

// Sends every item for this server, oldest first. Two runs on one PC send
// one after the other. A log never replaces a log: it goes under the next
// free name, as the live upload does (PutLogUnderFreeName). A file this
// item confirmed on an earlier send and still listed with its size is not
// sent again; an item leaves the outbox only once every one of its files
// is listed at its final name with its size. The first item that cannot be
// sent ends the sending (the later ones would meet the same server).
OutboxSent SendOutbox(const std::filesystem::path& outbox, const ServerSettings& settings, Feedback& feedback,
                      TraceLog* trace, const FtpTimeouts& timeouts = {});

// How many items wait; 0 when the outbox cannot be read.
std::size_t OutboxWaiting(const std::filesystem::path& outbox);

}  // namespace fw
