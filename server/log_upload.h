#pragma once

#include "core/clock.h"
#include "core/feedback.h"
#include "core/state.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// The results of UploadLog; both device operations branch on them.
inline constexpr int kLogUploadStored = 0;        // the log file was stored whole
inline constexpr int kLogUploadNoConnection = 1;  // no login came about; nothing shown here
inline constexpr int kLogUploadFailed = 2;        // logged in, but the file was not stored; "Error %d" shown

// Stores the first state.logLength bytes of the transfer buffer on the server
// as <device folder>/logit/YYYY.MM.DD_hh.mm.txt (local time of `clock`) with
// the upload account. The file name goes to state.stampName. A log file that
// cannot be created, is refused or arrives short is result 2, after the
// message "Error %d" with the server's reply code or libcurl's error number.
int UploadLog(ProgramState& state, const ServerSettings& settings, Feedback& feedback, Clock& clock,
              TraceLog* trace, const FtpTimeouts& timeouts = {});

}  // namespace fw
