#include "server/ftp_session.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>

#include "core/file_read.h"
#include "core/messages.h"
#include "core/cancel.h"
#include "core/text.h"
#include "core/trace.h"
#include "server/ftp_listing.h"
#include "server/ftp_session_impl.h"

namespace fw {
namespace {

// The suffix an upload is stored under until it is complete; the rename to
// the final name is the last step, so a broken upload never shows up there.
constexpr const char* kPartialSuffix = ".part";

bool IsPositiveCompletion(int code) { return code >= 200 && code < 300; }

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

struct FtpSession::Impl final : FtpConnection {
  using FtpConnection::FtpConnection;

  // Every step of the session passes here on its way out, so the trace and
  // the recording hold each step's outcome in one place. `okDetail` says
  // what a success amounted to (a byte count); a failure gives its error.
  template <typename T>
  Result<T> Stepped(const std::string& step, Result<T> outcome, const std::string& okDetail = {}) {
    if (trace != nullptr) trace->ServerStep(step, outcome.has_value(), outcome ? okDetail : Redacted(outcome.error().message));
    return outcome;
  }
};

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

FtpSession::FtpSession(FtpAccount account, FtpTimeouts timeouts, TraceLog* trace)
    : m_impl(std::make_unique<Impl>(std::move(account), timeouts, trace)) {}

FtpSession::~FtpSession() { Close(); }

Result<void> FtpSession::Connect() {
  if (m_impl->connected) return {};
  return m_impl->Stepped("login " + m_impl->account.user, ConnectOnce());
}

Result<void> FtpSession::ConnectOnce() {
  auto done = m_impl->Perform(FtpRequest{}, messages::FtpStepLogin(m_impl->account.user));
  if (!done) {
    Error error = done.error();
    error.code = ErrorCode::kServerUnreachable;
    return Fail(error);
  }
  m_impl->connected = true;
  return {};
}

Result<void> FtpSession::MakeFolder(const std::string& name) {
  return m_impl->Stepped("mkdir " + name, MakeFolderOnce(name));
}

Result<void> FtpSession::MakeFolderOnce(const std::string& name) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFolderName(Shown(name)));
  auto reply = m_impl->Command("MKD " + name);
  if (!reply) return Fail(reply.error());
  if (!IsPositiveCompletion(reply->code)) return Fail(m_impl->RefusedError(messages::FtpStepMakeFolder(name), *reply));
  return {};
}

Result<void> FtpSession::ChangeFolder(const std::string& name) {
  return m_impl->Stepped("cd " + name, ChangeFolderOnce(name));
}

Result<void> FtpSession::ChangeFolderOnce(const std::string& name) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFolderName(Shown(name)));
  auto reply = m_impl->Command("CWD " + name);
  if (!reply) return Fail(reply.error());
  if (!IsPositiveCompletion(reply->code)) return Fail(m_impl->RefusedError(messages::FtpStepEnterFolder(name), *reply));
  return {};
}

void FtpSession::LearnRenameRights(const std::string& existingName) {
  if (!IsPlainName(existingName) || m_impl->mayRename.has_value()) return;
  auto reply = m_impl->Command("RNFR " + existingName);
  // No RNTO follows: the next command discards the pending rename, and
  // every upload sends its own RNFR. A broken connection teaches nothing.
  if (reply) m_impl->mayRename = reply->code == 350;
}

Result<void> FtpSession::PutFromMemory(const std::string& name, std::span<const std::uint8_t> bytes) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  MemorySource source(bytes);
  return m_impl->Stepped("put " + name, m_impl->Store(name, source, kPartialSuffix),
                         std::to_string(bytes.size()) + " bytes");
}

Result<void> FtpSession::PutFile(const std::string& name, const std::filesystem::path& localFile) {
  return m_impl->Stepped("put " + name, PutFileOnce(name, localFile));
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
  auto stored = m_impl->Store(name, source, kPartialSuffix);
  std::fclose(file);
  if (stored && source.failed) {
    return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepRead, localFile.string()) + ": " + messages::SystemReason(EIO));
  }
  return stored;
}

Result<void> FtpSession::Remove(const std::string& name) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  auto reply = m_impl->Command("DELE " + name);
  if (!reply) return m_impl->Stepped<void>("delete " + name, Fail(reply.error()));
  if (!IsPositiveCompletion(reply->code)) {
    return m_impl->Stepped<void>("delete " + name, Fail(m_impl->RefusedError(messages::FtpStepDelete(name), *reply)));
  }
  return m_impl->Stepped<void>("delete " + name, {});
}

void RemoveStoppedUpload(const FtpAccount& account, const FtpTimeouts& timeouts, TraceLog* trace,
                         const std::vector<std::string>& folders, const std::string& name) {
  const CleanupScope cleanup;
  FtpSession session(account, timeouts, trace);
  if (!session.Connect()) return;
  for (const auto& folder : folders) {
    if (!session.ChangeFolder(folder)) return;
  }
  (void)session.Remove(name + kPartialSuffix);
}

Result<std::size_t> FtpSession::Get(const std::string& name, std::span<std::uint8_t> buffer,
                                    const TransferProgress& progress, const DownloadExpectation& expected) {
  if (!IsPlainName(name)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(Shown(name)));
  auto received = m_impl->Download(name, buffer, progress, expected);
  const std::string okDetail = received ? std::to_string(*received) + " bytes" : std::string();
  return m_impl->Stepped("get " + name, std::move(received), okDetail);
}

Result<std::vector<FtpEntry>> FtpSession::List() {
  auto listed = m_impl->List();
  const std::string okDetail = listed ? std::to_string(listed->size()) + " entries" : std::string();
  return m_impl->Stepped("list", std::move(listed), okDetail);
}

bool FtpSession::UsesTls() const { return m_impl->connected && m_impl->account.tls == TlsMode::kRequired; }

bool FtpSession::ServerAnswered() const { return m_impl->serverAnswered; }

int FtpSession::LoginCount() const { return m_impl->logins; }

bool FtpSession::StoresDirectly() const { return m_impl->mayRename == false; }

void FtpSession::Close() {
  if (m_impl) m_impl->Close();
}

}  // namespace fw
