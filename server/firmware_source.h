#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class Feedback;
class TraceLog;

// The firmware images the server keeps for one device, in the device's own
// account: user name = the device folder name, password = the password
// derived from its identity. Neither is ever shown.
class FirmwareSource {
 public:
  // `notices` hears a wait for a full server (see FtpSession).
  FirmwareSource(const ServerSettings& settings, const std::string& deviceFolder, const std::string& devicePassword,
                 TraceLog* trace, const FtpTimeouts& timeouts = {}, Feedback* notices = nullptr);

  // Logs in. kServerUnreachable when the server is away or has no account
  // for this device; ServerAnswered() tells the two apart. A server that
  // stayed full counts as away: it refused the session, not the account.
  Result<void> Open();
  bool ServerAnswered() const { return m_session.ServerAnswered() && !m_session.ServerFull(); }
  // The start folder in the server's order. Entries whose names are no
  // plain names (a path separator, a control character) are passed over
  // here, so no command ever carries them; the trace notes each in hex, and
  // PassedOver() names them for the user.
  Result<std::vector<FtpEntry>> List();
  // The names List() left out because no FTP command could carry them
  // (control characters, separators), as the server gave them.
  const std::vector<std::string>& PassedOver() const { return m_passedOver; }
  // One entry into `buffer`; the byte count. An image is taken only when it
  // is whole: the bytes received must equal the size the listing showed and
  // the size SIZE reports, and a file for which neither gives a size is
  // refused unread. kTransferIncomplete for any of that, kTooLarge when it
  // does not fit, kNotFound or kServerRefused when it cannot be opened.
  Result<std::size_t> Download(const FtpEntry& entry, std::span<std::uint8_t> buffer,
                               const TransferProgress& progress = {});
  // Before the device takes an image, for minutes: see
  // FtpSession::SuspendIfShared. The next Download logs in again.
  void SuspendIfShared() { m_session.SuspendIfShared(); }

 private:
  FtpSession m_session;
  TraceLog* m_trace;
  std::vector<std::string> m_passedOver;
};

}  // namespace fw
