#include "server/firmware_source.h"

namespace fw {

FirmwareSource::FirmwareSource(const ServerSettings& settings, const std::string& deviceFolder,
                               const std::string& devicePassword, TraceLog* trace, const FtpTimeouts& timeouts)
    : m_session(MakeAccount(settings, deviceFolder, devicePassword), timeouts, trace) {}

Result<void> FirmwareSource::Open() {
  auto connected = m_session.Connect();
  if (!connected) return Fail(WithContext(connected.error(), "firmware account"));
  return {};
}

Result<std::vector<FtpEntry>> FirmwareSource::List() {
  auto entries = m_session.List();
  if (!entries) return Fail(WithContext(entries.error(), "firmware account"));
  return entries;
}

Result<std::size_t> FirmwareSource::Download(const FtpEntry& entry, std::span<std::uint8_t> buffer,
                                             const TransferProgress& progress) {
  auto got = m_session.Get(entry.name, buffer, progress);
  if (!got) return Fail(WithContext(got.error(), "firmware"));
  return got;
}

}  // namespace fw
