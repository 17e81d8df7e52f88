#include <string>

#include "core/messages.h"
#include "core/text.h"
#include "device/device_commands.h"
#include "device/identity.h"

namespace fw {
namespace {

constexpr std::chrono::milliseconds kSettleAfterIdentify{300};

// The one way identification ends without a record: the user's message, the
// reason for the command line, and the port closed without an end code.
tl::unexpected<Error> IdentificationFailed(SerialLink& link, ErrorCode code, const std::string& reason) {
  link.feedback().ShowMessage(messages::kCommunicationError, MessageKind::kFailure);
  link.feedback().Note(messages::IdentifyFailedDetail(reason));
  link.ClosePort();
  return Fail(code, reason);
}

std::string SpacedHex(std::string_view bytes) {
  const std::string digits = HexUpper(bytes);
  std::string spaced;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i != 0) spaced += ' ';
    spaced.append(digits, i, 2);
  }
  return spaced;
}

}  // namespace

Result<DeviceIdentity> IdentifyDevice(SerialLink& link) {
  // A stop asked for from here on waits for the device's whole answer.
  ExchangeScope exchange(link);
  if (auto sent = link.SendCommand(protocol::kIdentify); !sent) {
    return IdentificationFailed(link, sent.error().code, sent.error().message);
  }

  // The device may still be finishing something else: up to six other bytes
  // before 0xCF are skipped.
  std::string skipped;
  bool answered = false;
  for (int attempt = 0; attempt < protocol::kIdentifyReplyAttempts && !answered; ++attempt) {
    auto byte = link.ReadByte();
    if (!byte) {
      if (byte.error().code == ErrorCode::kTimeout) continue;
      return IdentificationFailed(link, byte.error().code, byte.error().message);
    }
    if (*byte == protocol::kIdentityFollows) {
      answered = true;
    } else {
      skipped += static_cast<char>(*byte);
    }
  }
  if (!answered) {
    if (skipped.empty()) return IdentificationFailed(link, ErrorCode::kTimeout, std::string(messages::kIdentifyNoAnswer));
    return IdentificationFailed(link, ErrorCode::kProtocol, messages::IdentifyNoMarker(SpacedHex(skipped)));
  }

  // A record byte that does not come fails the identification: a record
  // padded with guesses would name the wrong server folder and account.
  IdentityRecord record{};
  const TraceMask password{kRecordPassword, kPasswordSize};
  if (auto read = link.ReadExact(record, {}, password); !read) {
    return IdentificationFailed(link, read.error().code, messages::IdentifyRecordBroken(read.error().message));
  }

  DeviceIdentity identity = DeriveIdentity(record);
  link.Pause(kSettleAfterIdentify);
  return identity;
}

}  // namespace fw
