#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/clock.h"
#include "core/feedback.h"
#include "core/result.h"
#include "core/state.h"
#include "server/ftp_session.h"
#include "server/minisign.h"
#include "server/program_file.h"
#include "server/release_claims.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// The two temporary files of a replacement, next to the program file so that
// every rename stays on one file system, and named after it ("ferrowick.x.tmp",
// "ferrowick.xxx.tmp") so that the clean-up at start-up never takes a file of
// someone else's in a shared folder such as /usr/local/bin. The downloaded
// program is written under the new-program name first; the old program stays
// reachable under the old-program name until the next start.
std::filesystem::path OldProgramFile(const std::filesystem::path& programPath);
std::filesystem::path NewProgramFile(const std::filesystem::path& programPath);

// A server file with this ending is a signature, never the program file.
inline constexpr std::string_view kSignatureFileSuffix = ".minisig";

// Set by RunSelfUpdate after a replacement to the name of the server file it
// installed, and inherited by the program the caller starts. When that
// program is offered the same file again (its build number does not match
// its file name, a publishing mistake) it does not install it once more,
// so a restart cannot turn into an endless loop of downloads.
inline constexpr const char* kInstalledFileVariable = "FERROWICK_SELF_UPDATE_INSTALLED";

// The build number in a server file name: the name less its last four
// characters, read as strtol reads decimal text (leading blanks, a sign,
// digits up to the first other character; no digits give 0).
long BuildNumberFromFileName(std::string_view fileName);

// The checks between download and disk: the whole announced size arrived,
// at least one byte, signed by one of `keys`, and the signed trusted comment
// names `fileName` so that an old signed build cannot pose under a new name.
// `reportedSize` 0 means the server gave no size; the signature then
// stands for the length as well. Returns what the signed comment claims
// (build:, min-build:), for the floor to judge.
Result<ReleaseClaims> VerifyDownloadedProgram(std::span<const std::uint8_t> image, std::size_t reportedSize,
                                              std::span<const MinisignPublicKey> keys,
                                              const MinisignSignature& signature, std::string_view fileName);

enum class SelfUpdateResult {
  kNotConfigured,  // the site has no update account; the check did not run
  kPackaged,       // the package manager owns the program file; the check did not run
  kNoProgramPath,  // the program's own path is unknown; the check did not run
  kNoConnection,   // server unreachable or login refused
  kNoProgramFile,  // the start folder holds no program file or cannot be listed
  kUpToDate,       // the server's build number equals the program's
  kNotReplaced,    // another build is offered but was not installed; the user has been told why
  kReplaced,       // the new program is in place; the caller starts it and ends
};

struct SelfUpdateOptions {
  FtpTimeouts timeouts;
  // Where the floor and the accepted key list are kept; empty:
  // UpdateTrustFolder().
  std::filesystem::path trustFolder;
};

// The self-update check of the hidden button and of the first Update or
// backup of a run. Compares state.programBuild with the build number of the
// first program file in the update account's start folder and, when they
// differ in either direction, downloads, verifies and installs that file,
// then shows "Programm upgedatet !!!". Before that it takes a newer key list
// from the account (key_rotation.h); a release must be signed by a trusted
// key and its signed build must not be below the stored floor, which a
// release's min-build: raises before the program is replaced. Sets state.selfUpdateChecked once it
// has tried to connect, and at once when the check cannot apply: a packaged
// program or a site without an update account (the caller says so, or
// not). Never ends the process: on kReplaced the caller
// starts the program at state.programPath and ends. The key list, the
// signature and the program file arrive in `buffer`, the run's transfer
// buffer (kTransferBufferSize bytes: the largest program file).
SelfUpdateResult RunSelfUpdate(ProgramState& state, std::span<std::uint8_t> buffer, const ServerSettings& settings,
                               Feedback& feedback,
                               Clock& clock, TraceLog* trace, const SelfUpdateOptions& options = {});

}  // namespace fw
