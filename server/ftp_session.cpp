#include "server/ftp_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/feedback.h"
#include "core/file_io.h"
#include "core/messages.h"
#include "core/cancel.h"
#include "core/text.h"
#include "core/trace.h"
#include "server/ftp_listing.h"
#include "server/ftp_connection.h"
#include "server/session_limit.h"

namespace fw {
namespace {

// The suffix an upload is stored under until it is complete; the rename to
// the final name is the last step, so a broken upload never shows up there.
constexpr const char* kPartialSuffix = ".part";

bool IsPositiveCompletion(int code) { return code >= 200 && code < 300; }

// A step this long after the last exchange asks first whether the server
// still holds the connection. Between the steps of one exchange no server
// closes a connection; after a wait on the device (an image write, a
// message the user has to confirm) one may have.
constexpr auto kPauseWorthAsking = std::chrono::seconds(1);

std::string FolderPath(const std::vector<std::string>& folders) {
  std::string path;
  for (const auto& folder : folders) path += (path.empty() ? "" : "/") + folder;
  return path.empty() ? std::string("the start folder") : path;
}

// A refused name in a message: quoted, or in hex where it holds control
// bytes, which must not reach a terminal.
std::string Shown(const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "hex " + HexUpper(name);
  }
  return "\"" + name + "\"";
}

}  // namespace

FtpAccount MakeAccount(const ServerSettings& settings, std::string user, std::string password) {
  FtpAccount account;
  account.host = settings.host;
  account.port = settings.port;
  account.tls = settings.tls;
  account.user = std::move(user);
  account.password = std::move(password);
  account.caFile = settings.tlsCaFile;
  account.timeouts = settings.timeouts;
  return account;
}

FtpAccount UploadAccount(const ServerSettings& settings) {
  return MakeAccount(settings, settings.uploadUser, settings.uploadPassword);
}

FtpAccount UpdateAccount(const ServerSettings& settings) {
  return MakeAccount(settings, settings.updateUser, settings.updatePassword);
}

FtpSession::FtpSession(FtpAccount account, FtpTimeouts timeouts, TraceLog* trace, Feedback* notices)
    : m_connection(std::make_unique<FtpConnection>(std::move(account), timeouts, trace)),
      m_timeouts(timeouts),
      m_trace(trace),
      m_notices(notices) {}

FtpSession::~FtpSession() { Close(); }

Result<void> FtpSession::Connect() {
  if (m_connection->LoggedIn()) return {};
  return m_connection->Stepped("login " + m_connection->Account().user, ConnectOnce());
}

Result<void> FtpSession::TakeSlot() {
  if (m_slot.Held()) return {};
  auto slot = TakeSessionSlot([this](int limit) {
    if (m_trace != nullptr) {
      m_trace->Text(TraceDirection::kNote, "session cap: this process holds its " + std::to_string(limit) +
                                               " FTP sessions; waiting for one to end before the login");
    }
    if (m_notices != nullptr) m_notices->Note(messages::SessionGateWaiting(limit));
  }, m_timeouts.sessionLimitPatience.value_or(kSessionLimitPatience));
  if (!slot) return Fail(slot.error());
  m_slot = std::move(*slot);
  return {};
}

Result<void> FtpSession::ConnectOnce() {
  const std::string doing = messages::FtpStepLogin(m_connection->Account().user);
  if (auto slot = TakeSlot(); !slot) {
    return Fail(ErrorCode::kServerUnreachable, doing + ": " + slot.error().message);
  }
  const auto patience = m_timeouts.sessionLimitPatience.value_or(kSessionLimitPatience);
  const auto waitStarted = std::chrono::steady_clock::now();
  int refusals = 0;
  for (;;) {
    auto done = m_connection->Perform(FtpRequest{}, doing);
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - waitStarted);
    if (done) {
      if (refusals > 0 && m_trace != nullptr) {
        m_trace->Text(TraceDirection::kNote, "session limit: logged in after " + std::to_string(waited.count()) +
                                                 " s and " + std::to_string(refusals) + " refused logins");
      }
      m_connection->MarkLoggedIn();
      return {};
    }
    Error error = done.error();
    error.code = ErrorCode::kServerUnreachable;
    const std::optional<FtpReply>& refusal = m_connection->SessionLimitRefusal();
    if (!refusal || OperationCancel().IsRequested()) {
      m_slot.Release();
      return Fail(error);
    }
    ++refusals;
    const auto pause = SessionLimitPause(refusals);
    if (waited + pause > patience) {
      if (m_trace != nullptr) {
        m_trace->Text(TraceDirection::kNote, "session limit: the server stayed full for " +
                                                 std::to_string(waited.count()) + " s; giving up the login");
      }
      error.message = doing + ": " + messages::SessionLimitOutlasted(waited);
      m_slot.Release();
      return Fail(error);
    }
    if (refusals == 1) {
      if (m_trace != nullptr) {
        const auto patienceSeconds = std::chrono::duration_cast<std::chrono::seconds>(patience).count();
        m_trace->Text(TraceDirection::kNote, "session limit: the server refused the login with " +
                                                 std::to_string(refusal->code) +
                                                 " because its sessions are all taken; asking again after growing "
                                                 "pauses for up to " + std::to_string(patienceSeconds) + " s");
      }
      if (m_notices != nullptr) {
        m_notices->Note(messages::SessionLimitWaiting(SessionLimitCount(ReplyWords(*refusal)).value_or(0)));
      }
    }
    if (!m_connection->PauseUnlessStopped(pause)) {
      m_slot.Release();
      return Fail(ErrorCode::kServerUnreachable, doing + ": " + std::string(messages::kStopRequested));
    }
  }
}

Result<void> FtpSession::ResumeAfterPause() {
  if (m_suspended) {
    m_suspended = false;
    if (m_trace != nullptr) {
      m_trace->Text(TraceDirection::kNote, "resume: logging in again after letting the connection go for other "
                                           "sessions; returning to " + FolderPath(m_folders));
    }
    return Reopen();
  }
  // Nothing to resume before the login, or on a session closed for good.
  if (m_connection->Closed() || (!m_connection->LoggedIn() && !m_connection->Lost())) return {};
  const auto idle = std::chrono::steady_clock::now() - m_connection->LastExchange();
  if (idle < kPauseWorthAsking) return {};
  if (!m_connection->Lost()) {
    // A server that closed the connection has usually said so already
    // (421), and libcurl then finds the connection dead before it sends
    // anything; otherwise NOOP finds out. Any other answer is a server
    // still there.
    auto reply = m_connection->Command("NOOP");
    if (reply && reply->code != 421 && !m_connection->Lost()) return {};
    // A stop is no lost connection: the step ends as stopped.
    if (!reply && reply.error().code == ErrorCode::kCancelled) return Fail(reply.error());
  }
  if (m_trace != nullptr) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
    m_trace->Text(TraceDirection::kNote, "reconnect: the server closed the control connection during a pause of " +
                                             std::to_string(seconds) + " s; logging in again and returning to " +
                                             FolderPath(m_folders));
  }
  return Reopen();
}

Result<void> FtpSession::Reopen() {
  const std::optional<bool> mayRename = m_connection->MayRename();
  FtpAccount account = m_connection->Account();
  m_earlierLogins += m_connection->Logins();
  m_connection->Close();
  m_connection = std::make_unique<FtpConnection>(std::move(account), m_timeouts, m_trace);
  // The account's rights did not change with the connection.
  if (mayRename) m_connection->SetMayRename(*mayRename);
  if (auto connected = ConnectOnce(); !connected) return connected;
  for (const auto& folder : m_folders) {
    if (auto entered = ChangeFolderOnce(folder); !entered) return entered;
  }
  return {};
}

Result<void> FtpSession::MakeFolder(const std::string& name) {
  if (auto resumed = ResumeAfterPause(); !resumed) return m_connection->Stepped("mkdir " + name, std::move(resumed));
  return m_connection->Stepped("mkdir " + name, MakeFolderOnce(name));
}

Result<void> FtpSession::MakeFolderOnce(const std::string& name) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFolderName(Shown(name)));
  auto reply = m_connection->Command("MKD " + name);
  if (!reply) return Fail(reply.error());
  if (!IsPositiveCompletion(reply->code)) return Fail(m_connection->RefusedError(messages::FtpStepMakeFolder(name), *reply));
  return {};
}

Result<void> FtpSession::ChangeFolder(const std::string& name) {
  if (auto resumed = ResumeAfterPause(); !resumed) return m_connection->Stepped("cd " + name, std::move(resumed));
  auto entered = ChangeFolderOnce(name);
  if (entered) m_folders.push_back(name);
  return m_connection->Stepped("cd " + name, std::move(entered));
}

Result<void> FtpSession::ChangeFolderOnce(const std::string& name) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFolderName(Shown(name)));
  auto reply = m_connection->Command("CWD " + name);
  if (!reply) return Fail(reply.error());
  if (!IsPositiveCompletion(reply->code)) return Fail(m_connection->RefusedError(messages::FtpStepEnterFolder(name), *reply));
  return {};
}

void FtpSession::LearnRenameRights(const std::string& existingName) {
  if (!IsPlainName(existingName) || m_connection->MayRename().has_value()) return;
  if (!ResumeAfterPause()) return;
  auto reply = m_connection->Command("RNFR " + existingName);
  // A broken connection teaches nothing.
  if (!reply) return;
  m_connection->SetMayRename(reply->code == 350);
  if (reply->code != 350) return;
  // The rename is completed onto the name it already has, which changes
  // nothing: a pending RNFR would make strict servers (proftpd) refuse the
  // next command with 501 "Bad sequence of commands". Whatever RNTO answers,
  // the pair is closed; the uploads find out for themselves whether renaming
  // onto a new name works.
  (void)m_connection->Command("RNTO " + existingName);
}

Result<void> FtpSession::PutFromMemory(const std::string& name, std::span<const std::uint8_t> bytes) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  if (auto resumed = ResumeAfterPause(); !resumed) return m_connection->Stepped("put " + name, std::move(resumed));
  MemorySource source(bytes);
  return m_connection->Stepped("put " + name, m_connection->Store(name, source, kPartialSuffix),
                         std::to_string(bytes.size()) + " bytes");
}

Result<void> FtpSession::PutFile(const std::string& name, const std::filesystem::path& localFile) {
  if (auto resumed = ResumeAfterPause(); !resumed) return m_connection->Stepped("put " + name, std::move(resumed));
  return m_connection->Stepped("put " + name, PutFileOnce(name, localFile));
}

Result<void> FtpSession::PutFileOnce(const std::string& name, const std::filesystem::path& localFile) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(localFile, sizeError);
  if (sizeError) {
    return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepRead, localFile.string()) + ": " + messages::SystemReason(sizeError.value()), sizeError.value());
  }
  std::FILE* file = OpenForReadingBytes(localFile);
  if (file == nullptr) {
    return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepRead, localFile.string()) + ": " + messages::SystemReason(errno), errno);
  }
  FileSource source(file, size);
  auto stored = m_connection->Store(name, source, kPartialSuffix);
  std::fclose(file);
  if (stored && source.failed) {
    return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepRead, localFile.string()) + ": " + messages::SystemReason(EIO));
  }
  return stored;
}

Result<void> FtpSession::Remove(const std::string& name) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  if (auto resumed = ResumeAfterPause(); !resumed) return m_connection->Stepped("delete " + name, std::move(resumed));
  auto reply = m_connection->Command("DELE " + name);
  if (!reply) return m_connection->Stepped<void>("delete " + name, Fail(reply.error()));
  if (!IsPositiveCompletion(reply->code)) {
    return m_connection->Stepped<void>("delete " + name, Fail(m_connection->RefusedError(messages::FtpStepDelete(name), *reply)));
  }
  return m_connection->Stepped<void>("delete " + name, {});
}

Result<bool> FtpSession::Holds(const std::string& name) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  if (auto resumed = ResumeAfterPause(); !resumed) return m_connection->Stepped<bool>("look for " + name, Fail(resumed.error()));
  auto answered = m_connection->Holds(name);
  if (!answered) return m_connection->Stepped<bool>("look for " + name, Fail(answered.error()));
  if (answered->has_value()) {
    return m_connection->Stepped<bool>("look for " + name, **answered, **answered ? "there" : "not there");
  }
  // No SIZE on this server: the listing shows it.
  auto entries = m_connection->List();
  if (!entries) return m_connection->Stepped<bool>("look for " + name, Fail(entries.error()));
  const bool there = std::any_of(entries->begin(), entries->end(), [&](const FtpEntry& entry) { return entry.name == name; });
  return m_connection->Stepped<bool>("look for " + name, there, there ? "there" : "not there");
}

Result<void> FtpSession::MakeAndEnterFolders(const std::vector<std::string>& folders) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto made = MakeFolder(folders[i]);
    if (i + 1 == folders.size()) LearnRenameRights(folders[i]);
    if (auto entered = ChangeFolder(folders[i]); !entered) {
      // A folder that is missing because it could not be made: the
      // refusal of MKD names the cause (most often the account's rights).
      if (!made && entered.error().code == ErrorCode::kNotFound && made.error().code != ErrorCode::kAlreadyExists &&
          made.error().code != ErrorCode::kInvalidArgument) {
        return Fail(made.error());
      }
      return entered;
    }
  }
  return {};
}

void RemoveStoppedUpload(const FtpAccount& account, const FtpTimeouts& timeouts, TraceLog* trace,
                         const std::vector<std::string>& folders, const std::string& name) {
  const CleanupScope cleanup;
  // A clean-up after a stop does not wait for a full server: the stop is
  // what the user asked for, and the next run clears the leftover.
  FtpTimeouts noWait = timeouts;
  noWait.sessionLimitPatience = std::chrono::milliseconds(0);
  FtpSession session(account, noWait, trace);
  if (!session.Connect()) return;
  for (const auto& folder : folders) {
    if (!session.ChangeFolder(folder)) return;
  }
  (void)session.Remove(name + kPartialSuffix);
}

Result<std::size_t> FtpSession::Get(const std::string& name, std::span<std::uint8_t> buffer,
                                    const TransferProgress& progress, const DownloadExpectation& expected) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  if (auto resumed = ResumeAfterPause(); !resumed) return m_connection->Stepped<std::size_t>("get " + name, Fail(resumed.error()));
  auto received = m_connection->Download(name, buffer, progress, expected);
  const std::string okDetail = received ? std::to_string(*received) + " bytes" : std::string();
  return m_connection->Stepped("get " + name, std::move(received), okDetail);
}

Result<std::vector<FtpEntry>> FtpSession::List() {
  if (auto resumed = ResumeAfterPause(); !resumed) {
    return m_connection->Stepped<std::vector<FtpEntry>>("list", Fail(resumed.error()));
  }
  auto listed = m_connection->List();
  const std::string okDetail = listed ? std::to_string(listed->size()) + " entries" : std::string();
  return m_connection->Stepped("list", std::move(listed), okDetail);
}

Result<std::vector<FtpEntry>> FtpSession::ListContents() {
  auto listed = m_connection->ListContents();
  const std::string okDetail = listed ? std::to_string(listed->size()) + " entries" : std::string();
  return m_connection->Stepped("list contents", std::move(listed), okDetail);
}

Result<void> FtpSession::LeaveFolder() {
  auto reply = m_connection->Command("CDUP");
  if (!reply) return m_connection->Stepped<void>("cd ..", Fail(reply.error()));
  if (!IsPositiveCompletion(reply->code)) {
    return m_connection->Stepped<void>("cd ..", Fail(m_connection->RefusedError(messages::FtpStepEnterFolder(".."), *reply)));
  }
  return m_connection->Stepped<void>("cd ..", {});
}

std::optional<std::uint64_t> FtpSession::StoredSize() const { return m_connection->StoredSize(); }

bool FtpSession::UsesTls() const { return m_connection->LoggedIn() && m_connection->Account().tls == TlsMode::kRequired; }

bool FtpSession::ServerAnswered() const { return m_connection->ServerAnswered(); }

bool FtpSession::ServerFull() const { return m_connection->SessionLimitRefusal().has_value(); }

int FtpSession::LoginCount() const { return m_earlierLogins + m_connection->Logins(); }

bool FtpSession::StoresDirectly() const { return m_connection->MayRename() == false; }

void FtpSession::SuspendIfShared() {
  if (m_suspended || !m_connection->LoggedIn() || SessionsHoldingSlots() < 2) return;
  if (m_trace != nullptr) {
    m_trace->Text(TraceDirection::kNote, "suspend: other sessions of this process are open; letting the connection "
                                         "go until the next step");
  }
  m_connection->Close();
  m_slot.Release();
  m_suspended = true;
}

void FtpSession::Close() {
  if (m_connection) m_connection->Close();
  m_slot.Release();
  m_suspended = false;
}

}  // namespace fw
