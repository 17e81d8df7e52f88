#include "server/log_upload.h"

#include <algorithm>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/text.h"
#include "server/ftp_listing.h"

namespace fw {
namespace {

constexpr const char* kLogFolder = "logit";
constexpr std::string_view kLogExtension = ".txt";
// Logs of one device in one minute: "<stamp>.txt", then "_2" up to "_99", as
// the local backup folders of one minute are named.
constexpr int kMaxStampSuffix = 99;

std::string CandidateName(const std::string& wanted, int suffix) {
  if (suffix == 1) return wanted;
  const bool hasExtension = wanted.ends_with(kLogExtension);
  const std::string stem = hasExtension ? wanted.substr(0, wanted.size() - kLogExtension.size()) : wanted;
  return stem + "_" + std::to_string(suffix) + (hasExtension ? std::string(kLogExtension) : std::string());
}

LogUpload ReportFailure(Feedback& feedback, const Error& error) {
  // A stop is no server error: the operation reports what was kept. A
  // folder step cut by it reports itself as failed, hence the token.
  if (error.code == ErrorCode::kCancelled || OperationCancel().IsRequested()) {
    feedback.Note(messages::LogUploadDetail(error.message));
    return LogUpload::kFailed;
  }
  feedback.ShowMessage(messages::ServerError(error.number), MessageKind::kFailure);
  feedback.Note(messages::LogUploadDetail(error.message));
  return LogUpload::kFailed;
}

}  // namespace

std::string LogFileName(std::chrono::system_clock::time_point now) { return FormatStamp(now) + ".txt"; }

Result<std::string> PutLogUnderFreeName(FtpSession& session, const std::string& wanted,
                                        std::span<const std::uint8_t> bytes,
                                        const std::function<Result<void>(const std::string&)>& beforeStore) {
  for (int suffix = 1; suffix <= kMaxStampSuffix; ++suffix) {
    const std::string candidate = CandidateName(wanted, suffix);
    auto there = session.Holds(candidate);
    if (!there) return Fail(there.error());
    if (*there) continue;
    if (beforeStore) {
      if (auto heard = beforeStore(candidate); !heard) return Fail(heard.error());
    }
    auto stored = session.PutFromMemory(candidate, bytes);
    if (stored) return candidate;
    // Another run took the name between the look and the rename, on a
    // server that refuses to rename onto it: the next name is tried.
    if (stored.error().code != ErrorCode::kAlreadyExists) return Fail(stored.error());
  }
  return Fail(ErrorCode::kAlreadyExists, messages::TooManyLogsInMinute(wanted));
}

LogUpload UploadLog(std::span<const std::uint8_t> log, const std::string& deviceFolder, std::string& logName,
                    const ServerSettings& settings, Feedback& feedback, TraceLog* trace,
                    const FtpTimeouts& timeouts) {
  FtpSession session(UploadAccount(settings), timeouts, trace, &feedback);
  if (auto connected = session.Connect(); !connected) {
    // The caller shows "keine Internetverbindung!"; the reason is detail.
    feedback.Note(messages::LogUploadDetail(connected.error().message));
    return LogUpload::kNoConnection;
  }

  // On a drop-box account the log then arrives once, under its name, with
  // no ".part" copy the account cannot remove.
  if (auto entered = session.MakeAndEnterFolders({deviceFolder, std::string(kLogFolder)}); !entered) {
    return ReportFailure(feedback, entered.error());
  }

  auto stored = PutLogUnderFreeName(session, logName, log,
                                    [&logName](const std::string& candidate) -> Result<void> {
                                      logName = candidate;
                                      return {};
                                    });
  if (!stored) {
    // A transfer that broke off (a stop, a dropped connection) has lost its
    // connection, and with it the chance to delete its ".part" there; a
    // fresh login removes it where the account may delete. A server that
    // stopped answering is not asked again: that would only wait once more.
    const ErrorCode code = stored.error().code;
    const bool brokeOff = code == ErrorCode::kCancelled || code == ErrorCode::kTransferIncomplete ||
                          code == ErrorCode::kServerUnreachable;
    if (brokeOff && !session.StoresDirectly()) {
      session.Close();
      RemoveStoppedUpload(UploadAccount(settings), timeouts, trace,
                          {deviceFolder, std::string(kLogFolder)}, logName);
    }
    // The failed step names the file it was storing.
    return ReportFailure(feedback, stored.error());
  }
  return LogUpload::kStored;
}

}  // namespace fw
