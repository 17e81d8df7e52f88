#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// The firmware images the server keeps for one device, in the device's own
// account: user name = the device folder name, password = the password
// derived from its identity. Neither is ever shown.
class FirmwareSource {
 public:
  FirmwareSource(const ServerSettings& settings, const std::string& deviceFolder, const std::string& devicePassword,
                 TraceLog* trace, const FtpTimeouts& timeouts = {});

  // Logs in. kServerUnreachable when the server is away or has no account
  // for this device.
  Result<void> Open();
  // The start folder in the server's order.
  Result<std::vector<FtpEntry>> List();
  // One entry into `buffer`; the byte count. kTransferIncomplete when the
  // download ends short of the size the server reported, kTooLarge when it
  // does not fit, kNotFound or kServerRefused when it cannot be opened.
  Result<std::size_t> Download(const FtpEntry& entry, std::span<std::uint8_t> buffer,
                               const TransferProgress& progress = {});

 private:
  FtpSession m_session;
};

}  // namespace fw
