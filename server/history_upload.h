#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// The folder inside a device's folder that holds its service history records
// when the site asks for them ([site] history_upload = on).
inline constexpr std::string_view kHistoryServerFolder = "history";

// Stores one service history record as <deviceFolder>/history/<fileName>
// with the upload account, where the device's logs go too. `json` is the
// record's line as the PC's history holds it; the file holds it with a line
// end.
Result<void> UploadHistoryRecord(const ServerSettings& settings, const std::string& deviceFolder,
                                 const std::string& fileName, std::string_view json, TraceLog* trace,
                                 const FtpTimeouts& timeouts = {});

}  // namespace fw
