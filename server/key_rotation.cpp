/*
 * Carries signed statements from the server into the local trust store: a newer key list, or a
 * higher build floor. Both entry points follow one path: fetch a small file into the caller's
 * buffer, parse it, test it against the keys trusted at that moment, and write to the store as the
 * last step. They return nothing, so a caller cannot tell an adopted change from a refused one;
 * the trace carries most of the reasons. Each reads the stored key list afresh, so a list stored
 * by the first already counts when the second checks a signature.
 */
#include "server/key_rotation.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/trace.h"
#include "server/keyring.h"
#include "server/release_claims.h"

namespace fw {
namespace {

constexpr std::size_t kMaxKeyListFileBytes = 64 * 1024;

void TraceNote(TraceLog* trace, const std::string& text) {
  if (trace != nullptr) trace->Text(TraceDirection::kNote, "self-update: " + text);
}

// The view borrows the buffer and does not copy it, so it goes stale at the next download into the
// same bytes. `length` is not checked against the span and must not exceed its size.
std::string_view AsText(std::span<const std::uint8_t> bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data()), length};
}

}  // namespace

void RefreshKeyList(FtpSession& session, std::span<std::uint8_t> buffer, const UpdateTrustStore& store,
                    std::span<const MinisignPublicKey> rootKeys, Feedback& feedback, TraceLog* trace) {
  const std::string listName(kKeyListFileName);
  const std::string signatureName = listName + ".minisig";
  // The smaller size wins: a 1 MiB buffer is cut to 65536 bytes, while one of 10000 bytes is used
  // whole.
  const std::span<std::uint8_t> room = buffer.first(std::min(buffer.size(), kMaxKeyListFileBytes));

  // The signature first: most sites have no list, and then this is the one
  // request the rotation costs.
  auto signatureLength = session.Get(signatureName, room);
  if (!signatureLength) {
    TraceNote(trace, "no key list on the server (" + signatureLength.error().message + ")");
    return;
  }
  // Parsed before the next Get, which reuses `room`. The parsed signature owns its bytes and its
  // comment, so it survives the overwrite.
  auto signature = ParseMinisignSignature(AsText(room, *signatureLength));
  if (!signature) {
    TraceNote(trace, "key list ignored, its signature cannot be read: " + signature.error().message);
    return;
  }
  auto listLength = session.Get(listName, room);
  if (!listLength) {
    TraceNote(trace, "key list ignored, " + listName + " cannot be read: " + listLength.error().message);
    return;
  }
  const std::string listText(AsText(room, *listLength));

  auto stored = store.StoredKeyList();
  if (!stored) {
    // The release check refuses on the same fault and tells the user.
    TraceNote(trace, "key list ignored, the stored one cannot be read: " + stored.error().message);
    return;
  }
  // These keys come from the root keys and the list already stored, never from the list just
  // fetched, which therefore cannot vouch for itself.
  const std::vector<MinisignPublicKey> trusted = TrustedKeys(rootKeys, *stored);
  const std::span<const std::uint8_t> listBytes(reinterpret_cast<const std::uint8_t*>(listText.data()), listText.size());
  // Success also covers the trusted comment, so the file name test below reads signed text.
  // Parsing the list waits until its bytes are verified.
  if (auto verified = VerifyWithKeyring(trusted, *signature, listBytes); !verified) {
    TraceNote(trace, "key list ignored, not signed by a trusted key: " + verified.error().message);
    return;
  }
  if (!TrustedCommentNamesFile(signature->trustedComment, listName)) {
    TraceNote(trace, "key list ignored, its signature is for another file: " + signature->trustedComment);
    return;
  }
  auto list = ParseKeyList(listText);
  if (!list) {
    TraceNote(trace, "key list ignored: " + list.error().message);
    return;
  }
  // With version 5 stored, 5 and 4 stop here and 6 goes on. An older list still carries a valid
  // signature, so this comparison is what keeps it from undoing a later one.
  if (list->version <= stored->version) {
    TraceNote(trace, "key list version " + std::to_string(list->version) + " ignored, version " +
                         std::to_string(stored->version) + " is stored");
    return;
  }
  if (auto kept = store.StoreKeyList(listText); !kept) {
    feedback.Note(messages::SelfUpdateDetail(kept.error().message));
    TraceNote(trace, "key list version " + std::to_string(list->version) + " not stored: " + kept.error().message);
    return;
  }
  TraceNote(trace, "key list version " + std::to_string(list->version) + " stored, keys " + KeyIdsText(list->keys));
  feedback.Note(messages::KeyListAdopted(list->version, KeyIdsText(list->keys)));
}

void AdoptFloorOfCurrentRelease(FtpSession& session, std::span<std::uint8_t> buffer, const UpdateTrustStore& store,
                                std::span<const MinisignPublicKey> rootKeys, const std::string& fileName,
                                TraceLog* trace) {
  const std::span<std::uint8_t> room = buffer.first(std::min(buffer.size(), kMaxKeyListFileBytes));
  auto signatureLength = session.Get(fileName + ".minisig", room);
  if (!signatureLength) {
    TraceNote(trace, "no signature of the running build's " + fileName + " (" + signatureLength.error().message + ")");
    return;
  }
  auto signature = ParseMinisignSignature(AsText(room, *signatureLength));
  if (!signature) return TraceNote(trace, "signature of " + fileName + " unreadable: " + signature.error().message);
  auto claims = ReadReleaseClaims(signature->trustedComment);
  if (!claims || !claims->minBuild) return;
  auto floor = store.Floor();
  auto stored = store.StoredKeyList();
  // The claims are still unverified here and may only end the work early: with a floor of 120, a
  // min-build of 120 or less has nothing to raise.
  if (!floor || !stored || *claims->minBuild <= *floor) return;
  // The same claims a download would have to pass: the signed build is the
  // name's, and the floor it sets does not exceed it.
  if (auto allowed = CheckReleaseClaims(*claims, fileName, 0); !allowed) {
    return TraceNote(trace, "min-build of " + fileName + " not taken: " + allowed.error().message);
  }
  if (!TrustedCommentNamesFile(signature->trustedComment, fileName)) {
    return TraceNote(trace, "min-build of " + fileName + " not taken, the signature names another file");
  }
  const std::vector<MinisignPublicKey> trusted = TrustedKeys(rootKeys, *stored);
  bool verified = false;
  for (const MinisignPublicKey& key : trusted) {
    // Two keys may share an id, so the loop goes on after a failed match, and one success is
    // enough.
    if (key.keyId == signature->keyId && VerifyTrustedComment(key, *signature)) verified = true;
  }
  if (!verified) return TraceNote(trace, "min-build of " + fileName + " not taken, not signed by a trusted key");
  if (auto raised = store.RaiseFloor(*claims->minBuild); !raised) {
    return TraceNote(trace, "floor not raised: " + raised.error().message);
  }
  TraceNote(trace, "floor raised to " + std::to_string(*claims->minBuild) + " by the running build's " + fileName);
}

}  // namespace fw
