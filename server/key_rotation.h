#pragma once

#include <cstdint>
#include <span>
#include <string>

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

// The release this installation already runs may carry a min-build: an
// installation that came to this build through a program that did not know
// floors, or was installed by hand, has not taken it. So the signature of
// the server's file of this very build is read, and a min-build in its
// trusted comment, signed by a trusted key and naming `fileName`, raises
// the floor as installing the release would have. Only the comment is
// verified (the file is not downloaded); that is enough, since only the
// publisher's keys can sign it. Anything amiss is a line in the trace.
void AdoptFloorOfCurrentRelease(FtpSession& session, std::span<std::uint8_t> buffer, const UpdateTrustStore& store,
                                std::span<const MinisignPublicKey> rootKeys, const std::string& fileName,
                                TraceLog* trace);

}  // namespace fw
