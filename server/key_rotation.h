#pragma once

#include <cstdint>
#include <span>

#include "core/feedback.h"
#include "server/ftp_session.h"
#include "server/minisign.h"
#include "server/update_trust.h"

namespace fw {

class TraceLog;

// Takes the publisher's new key list from the update account: keys.txt and
// keys.txt.minisig, read into `buffer`. The list replaces the stored one
// when its signature is by a key this installation trusts now (the root
// keys of ferrowick.conf and the stored list, as TrustedKeys combines
// them), its trusted comment names keys.txt and its version is higher than
// the stored one. Anything else leaves the stored list as it is, with a
// line in the trace: a missing or stale list is no reason to stop a check,
// and every release is verified against the keys trusted afterwards.
void RefreshKeyList(FtpSession& session, std::span<std::uint8_t> buffer, const UpdateTrustStore& store,
                    std::span<const MinisignPublicKey> rootKeys, Feedback& feedback, TraceLog* trace);

}  // namespace fw
