#include "server/self_update.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/trace.h"
#include "server/ftp_listing.h"
#include "server/key_rotation.h"
#include "server/keyring.h"
#include "server/program_file.h"
#include "server/update_trust.h"

namespace fw {
namespace {

// A .minisig file is four short lines; minisign caps the trusted comment at
// 8 KiB. Anything much larger is not a signature.
constexpr std::size_t kMaxSignatureFileBytes = 64 * 1024;

std::string ShortDetail(const Error& error) { return " (" + error.message + ")."; }

}  // namespace

std::filesystem::path OldProgramFile(const std::filesystem::path& programPath) {
  return programPath.parent_path() / (programPath.filename().string() + ".x.tmp");
}

std::filesystem::path NewProgramFile(const std::filesystem::path& programPath) {
  return programPath.parent_path() / (programPath.filename().string() + ".xxx.tmp");
}

long BuildNumberFromFileName(std::string_view fileName) {
  constexpr std::size_t kExtensionLength = 4;
  if (fileName.size() <= kExtensionLength) return 0;
  const std::string number(fileName.substr(0, fileName.size() - kExtensionLength));
  return std::strtol(number.c_str(), nullptr, 10);
}

Result<ReleaseClaims> VerifyDownloadedProgram(std::span<const std::uint8_t> image, std::size_t reportedSize,
                                              std::span<const MinisignPublicKey> keys,
                                              const MinisignSignature& signature, std::string_view fileName) {
  if (image.empty()) return Fail(ErrorCode::kTransferIncomplete, std::string(messages::kNoByteReceived));
  if (reportedSize != 0 && image.size() != reportedSize) {
    return Fail(ErrorCode::kTransferIncomplete, messages::BytesReceivedOf(image.size(), reportedSize));
  }
  if (auto verified = VerifyWithKeyring(keys, signature, image); !verified) return Fail(verified.error());
  if (!TrustedCommentNamesFile(signature.trustedComment, fileName)) {
    return Fail(ErrorCode::kVerificationFailed, messages::SignedForAnotherFile(signature.trustedComment));
  }
  return ReadReleaseClaims(signature.trustedComment);
}

namespace {

// The program file the server offers, or the result that ends the check
// before anything is downloaded.
struct Offer {
  std::string fileName;  // empty: no offer, `end` tells why
  SelfUpdateResult end = SelfUpdateResult::kUpToDate;
  std::string currentFileName = {};  // kUpToDate: the server's file of this build
};

Offer FindOffer(FtpSession& session, const ProgramState& state, Feedback& feedback, TraceLog* trace) {
  auto entries = session.List();
  if (!entries) {
    feedback.Note(messages::SelfUpdateDetail(entries.error().message));
    return {{}, SelfUpdateResult::kNoProgramFile};
  }
  const FtpEntry* programEntry = nullptr;
  for (const FtpEntry& entry : *entries) {
    // A name that cannot go into a command (a control character, a path
    // separator) is passed over like a folder: it names no program file.
    if (!entry.isFolder && IsPlainName(entry.name) && !entry.name.ends_with(kSignatureFileSuffix) &&
        entry.name != kKeyListFileName) {
      programEntry = &entry;
      break;
    }
  }
  if (programEntry == nullptr) {
    feedback.Note(messages::kSelfUpdateNoProgramFile);
    return {{}, SelfUpdateResult::kNoProgramFile};
  }
  const std::string& fileName = programEntry->name;
  const long serverBuild = BuildNumberFromFileName(fileName);
  if (serverBuild == state.programBuild) return {{}, SelfUpdateResult::kUpToDate, fileName};
  if (const char* installed = std::getenv(kInstalledFileVariable); installed != nullptr && fileName == installed) {
    feedback.Note(messages::SelfUpdateInstalledJustNow(fileName, state.programBuild));
    return {{}, SelfUpdateResult::kUpToDate};
  }
  feedback.Note(messages::SelfUpdateOffer(fileName, serverBuild, state.programBuild));
  if (trace != nullptr) {
    trace->Text(TraceDirection::kNote, "self-update: the server offers " + fileName + " (build " +
                                           std::to_string(serverBuild) + "), this is build " +
                                           std::to_string(state.programBuild));
  }
  return {fileName};
}

// What the program may trust at this check: the keys, and the floor a
// release's signed build must reach.
struct Trust {
  std::vector<MinisignPublicKey> keys;
  long floor = 0;
};

// The release as verified, ready to go in place.
struct VerifiedProgram {
  std::span<const std::uint8_t> image;
  ReleaseClaims claims;
};

// Downloads the signature and then the program file into `buffer` and
// checks one against the other and against the floor. The
// error's message is the whole German refusal.
Result<VerifiedProgram> FetchSignedProgram(FtpSession& session, std::span<std::uint8_t> buffer, Feedback& feedback,
                                           Clock& clock, const Trust& trust, const std::string& fileName) {
  // The signature comes first: it is small, and without it the program
  // file is not worth downloading. Its parsed form outlives the buffer.
  const std::string signatureName = fileName + std::string(kSignatureFileSuffix);
  auto signatureLength = session.Get(signatureName, buffer.first(kMaxSignatureFileBytes));
  if (!signatureLength) {
    return Fail(signatureLength.error().code,
                std::string(messages::kSelfUpdateNoSignature) + signatureName + ShortDetail(signatureLength.error()));
  }
  auto signature = ParseMinisignSignature(
      std::string_view(reinterpret_cast<const char*>(buffer.data()), *signatureLength));
  if (!signature) {
    return Fail(signature.error().code,
                std::string(messages::kSelfUpdateBadSignature) + fileName + ShortDetail(signature.error()));
  }
  // The comment is not verified yet, but what it claims can only refuse
  // here, and a release below the floor is not worth its download. The
  // verified comment is judged again below.
  if (auto claims = ReadReleaseClaims(signature->trustedComment); claims) {
    if (auto allowed = CheckReleaseClaims(*claims, fileName, trust.floor); !allowed) return Fail(allowed.error());
  }

  std::uint64_t reportedSize = 0;
  std::optional<ProgressReporter> progress;
  auto received = session.Get(fileName, buffer, [&](std::uint64_t done, std::uint64_t total) {
    if (total != 0) reportedSize = total;
    if (!progress) progress.emplace(feedback, clock, total);
    progress->Update(done);
  });
  if (progress) progress->Finish();
  if (!received) {
    return Fail(received.error().code,
                std::string(messages::kSelfUpdateDownloadFailed) + fileName + ShortDetail(received.error()));
  }
  const std::span<const std::uint8_t> image = buffer.first(*received);
  auto claims = VerifyDownloadedProgram(image, reportedSize, trust.keys, *signature, fileName);
  if (!claims) {
    const std::string_view lead = claims.error().code == ErrorCode::kTransferIncomplete ? messages::kSelfUpdateDownloadFailed
                                                                                          : messages::kSelfUpdateBadSignature;
    return Fail(claims.error().code, std::string(lead) + fileName + ShortDetail(claims.error()));
  }
  if (auto allowed = CheckReleaseClaims(*claims, fileName, trust.floor); !allowed) return Fail(allowed.error());
  return VerifiedProgram{image, *claims};
}

// The keys of ferrowick.conf with the stored key list, and the stored floor.
Result<Trust> LoadTrust(const UpdateTrustStore& store, std::span<const MinisignPublicKey> rootKeys) {
  auto list = store.StoredKeyList();
  if (!list) return Fail(list.error());
  auto floor = store.Floor();
  if (!floor) return Fail(floor.error());
  return Trust{TrustedKeys(rootKeys, *list), *floor};
}

// Puts the verified program in place. A stop asked for by now keeps the
// old program; once the new one is being written, writing and rename run
// to their end, a second signal included, so the program path never holds
// a half-written file.
Result<void> InstallProgram(const std::filesystem::path& programPath, std::span<const std::uint8_t> image) {
  if (OperationCancel().IsRequested()) return Fail(ErrorCode::kCancelled, std::string(messages::kStopRequested));
  const UninterruptibleScope noStop;
  auto replaced = ReplaceProgramFile(programPath, image);
  if (!replaced) {
    return Fail(replaced.error().code, std::string(messages::kSelfUpdateReplaceFailed) + replaced.error().message);
  }
  return {};
}

}  // namespace

SelfUpdateResult RunSelfUpdate(ProgramState& state, std::span<std::uint8_t> buffer, const ServerSettings& settings,
                               Feedback& feedback, Clock& clock, TraceLog* trace, const SelfUpdateOptions& options) {
  // Neither case can change within a run: the check counts as done.
  if (state.installedByPackage) {
    state.selfUpdateChecked = true;
    return SelfUpdateResult::kPackaged;
  }
  if (!settings.HasUpdateAccount()) {
    state.selfUpdateChecked = true;
    return SelfUpdateResult::kNotConfigured;
  }
  if (state.programPath.empty()) {
    feedback.Note(messages::kSelfUpdateNoProgramPath);
    return SelfUpdateResult::kNoProgramPath;
  }
  const std::filesystem::path folder = state.programPath.parent_path();
  RemoveSelfUpdateLeftovers(state.programPath);

  // Counted as checked from here on, whatever the server answers, so that
  // an unreachable server costs one attempt per run, not one per operation.
  state.selfUpdateChecked = true;
  FtpSession session(UpdateAccount(settings), options.timeouts, trace, &feedback);
  if (auto connected = session.Connect(); !connected) {
    feedback.Note(messages::SelfUpdateDetail(connected.error().message));
    return SelfUpdateResult::kNoConnection;
  }
  const UpdateTrustStore store(options.trustFolder.empty() ? UpdateTrustFolder() : options.trustFolder);
  auto rootKeys = ParseKeyring(settings.updatePublicKey);
  // A new key list counts before the release it was uploaded for.
  if (rootKeys) RefreshKeyList(session, buffer, store, *rootKeys, feedback, trace);
  const Offer offer = FindOffer(session, state, feedback, trace);
  if (!offer.currentFileName.empty() && rootKeys) {
    AdoptFloorOfCurrentRelease(session, buffer, store, *rootKeys, offer.currentFileName, trace);
  }
  if (offer.fileName.empty()) return offer.end;

  // A refusal closes the connection before the message, which may stay on
  // screen for a while.
  const auto refuse = [&](const std::string& text) {
    session.Close();
    // A stop asked for by the user is no failure of the update to report.
    if (OperationCancel().IsRequested()) return SelfUpdateResult::kNotReplaced;
    feedback.ShowMessage(text, MessageKind::kFailure);
    return SelfUpdateResult::kNotReplaced;
  };
  if (!rootKeys) {
    return refuse(rootKeys.error().code == ErrorCode::kConfigMissing
                      ? std::string(messages::kSelfUpdateNoPublicKey)
                      : std::string(messages::kSelfUpdateBadPublicKey) + ShortDetail(rootKeys.error()));
  }
  auto trust = LoadTrust(store, *rootKeys);
  if (!trust) return refuse(std::string(messages::kSelfUpdateTrustUnreadable) + trust.error().message);
  // Checked before the download, so a system-wide install is told at once
  // and nothing is written halfway.
  if (!ProgramFolderIsWritable(folder)) return refuse(std::string(messages::kSelfUpdateFolderNotWritable) + folder.string() + ".");

  auto verified = FetchSignedProgram(session, buffer, feedback, clock, *trust, offer.fileName);
  if (!verified) return refuse(verified.error().message);
  // The floor rises before the program is replaced: a kill in between
  // leaves the raised floor and the old program, and the next check
  // installs the release again. The other order could leave the new
  // program running without its floor until a check reads it back.
  if (verified->claims.minBuild) {
    if (auto raised = store.RaiseFloor(*verified->claims.minBuild); !raised) {
      return refuse(std::string(messages::kSelfUpdateFloorNotStored) + raised.error().message);
    }
  }
  if (auto installed = InstallProgram(state.programPath, verified->image); !installed) {
    return refuse(installed.error().message);
  }
  session.Close();
  RememberInstalledFile(offer.fileName);
  feedback.ShowMessage(messages::kProgramReplaced, MessageKind::kSuccess);
  return SelfUpdateResult::kReplaced;
}

}  // namespace fw
