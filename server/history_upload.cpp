#include "server/history_upload.h"

#include <cstdint>
#include <vector>

namespace fw {

Result<void> UploadHistoryRecord(const ServerSettings& settings, const std::string& deviceFolder,
                                 const std::string& fileName, std::string_view json, TraceLog* trace,
                                 const FtpTimeouts& timeouts) {
  FtpSession session(UploadAccount(settings), timeouts, trace);
  if (auto connected = session.Connect(); !connected) return Fail(connected.error());
  if (auto entered = session.MakeAndEnterFolders({deviceFolder, std::string(kHistoryServerFolder)}); !entered) {
    return Fail(entered.error());
  }
  std::vector<std::uint8_t> bytes(json.begin(), json.end());
  bytes.push_back('\n');
  return session.PutFromMemory(fileName, bytes);
}

}  // namespace fw
