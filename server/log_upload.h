#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/feedback.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// How UploadLog ended; both device operations branch on it.
enum class LogUpload {
  kStored,        // the log file was stored whole
  kNoConnection,  // no login came about; nothing shown here
  kFailed,        // logged in, but the file was not stored; "Error %d" shown
};

// The name a log stored now gets on the server: YYYY.MM.DD_hh.mm.txt in the
// local time of `now`.
std::string LogFileName(std::chrono::system_clock::time_point now);

// Stores `bytes` in the session's current folder (a device's logit folder)
// under the first free name of `wanted`, <stamp>_2.txt to <stamp>_99.txt,
// and returns the name it was stored under. The check comes before the
// store, since a rename onto an existing file replaces it on some servers
// and is refused on others; a rename refused because the name was taken
// meanwhile moves on to the next name. `beforeStore` hears each name just
// before its store starts, so that a caller can keep it where a kill
// cannot take it (the outbox's journal) or clean up after a stop; an error
// from it ends the upload before anything is stored.
Result<std::string> PutLogUnderFreeName(FtpSession& session, const std::string& wanted,
                                        std::span<const std::uint8_t> bytes,
                                        const std::function<Result<void>(const std::string&)>& beforeStore);

// Stores `log` (the bytes the log read handed over) on the server as
// <deviceFolder>/logit/<logName> with the upload account. A log never
// replaces a log: where <stamp>.txt stands already (a second run in the same
// minute), the log gets the first free name of <stamp>_2.txt to
// <stamp>_99.txt, and `logName` is set to the name it was stored under. The
// check comes before the store, since a rename onto an existing file
// replaces it on some servers and is refused on others. A log file that
// cannot be created, is refused or arrives short is kFailed, after the
// message "Error %d" with the server's reply code or libcurl's error number.
LogUpload UploadLog(std::span<const std::uint8_t> log, const std::string& deviceFolder, std::string& logName,
                    const ServerSettings& settings, Feedback& feedback, TraceLog* trace,
                    const FtpTimeouts& timeouts = {});

}  // namespace fw
