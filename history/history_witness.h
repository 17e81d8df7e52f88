#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

// The server's copies of the service history as its witness. The chain
// shows a changed line only as long as the line after it was not rewritten
// too; whoever may write the file can write a whole new, intact chain. The
// copies that history_upload stores on the server were written at the time
// of each run and are out of the PC user's reach, so a history rewritten on
// the PC, chain recomputed or not, differs from them.
namespace fw {

class TraceLog;

struct HistoryWitnessReport {
  // Local records naming a device, each looked for on the server.
  std::size_t compared = 0;
  // What differs, in German, one line each: records missing on the server
  // or differing from their copy there (in the order of the file), then the
  // server's records of this PC that the file lacks.
  std::vector<std::string> differences;
};

// Compares every record of `file` that names a device with its copy on
// the server ("<device>/history/<name>", byte for byte, line end
// included), and looks through the history folders of the devices the
// server holds for records of this PC that `file` lacks. One login.
// Errors: the server could not be reached or refused a listing or a
// download (kServerUnreachable and the server's codes), the file could not
// be read.
Result<HistoryWitnessReport> CompareHistoryWithServer(const std::filesystem::path& file,
                                                      const ServerSettings& settings, TraceLog* trace,
                                                      const FtpTimeouts& timeouts = {});

}  // namespace fw
