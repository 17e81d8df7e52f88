#include "server/firmware_source.h"

#include <algorithm>

#include "core/messages.h"
#include "core/text.h"
#include "core/trace.h"
#include "server/ftp_listing.h"

namespace fw {

FirmwareSource::FirmwareSource(const ServerSettings& settings, const std::string& deviceFolder,
                               const std::string& devicePassword, TraceLog* trace, const FtpTimeouts& timeouts,
                               Feedback* notices)
    : m_session(MakeAccount(settings, deviceFolder, devicePassword), timeouts, trace, notices), m_trace(trace) {}

Result<void> FirmwareSource::Open() {
  auto connected = m_session.Connect();
  if (!connected) return Fail(WithContext(connected.error(), std::string(messages::kContextFirmwareAccount)));
  return {};
}

Result<std::vector<FtpEntry>> FirmwareSource::List() {
  auto entries = m_session.List();
  if (!entries) return Fail(WithContext(entries.error(), std::string(messages::kContextFirmwareAccount)));
  std::erase_if(*entries, [&](const FtpEntry& entry) {
    if (IsPlainName(entry.name)) return false;
    m_passedOver.push_back(entry.name);
    if (m_trace != nullptr) {
      m_trace->Text(TraceDirection::kNote, "firmware: entry passed over, its name is no plain name (hex " +
                                               HexUpper(entry.name) + ")");
    }
    return true;
  });
  return entries;
}

Result<std::size_t> FirmwareSource::Download(const FtpEntry& entry, std::span<std::uint8_t> buffer,
                                             const TransferProgress& progress) {
  DownloadExpectation expected;
  expected.listedBytes = entry.sizeBytes;
  // An image of unknown length could be any prefix of the file.
  expected.unknownSize = UnknownSize::kRefuse;
  auto got = m_session.Get(entry.name, buffer, progress, expected);
  // The step names the file already; the caller says it is firmware.
  return got;
}

}  // namespace fw
