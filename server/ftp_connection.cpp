#include "server/ftp_connection.h"

// On Windows, curl/curl.h brings Winsock's socket declarations.
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/state.h"
#include "core/trace.h"
#include "server/session_limit.h"

namespace fw {
namespace {

constexpr long kTransferChunkBytes = 512L * 1024L;
constexpr long kKeepConnectionSeconds = 24L * 60L * 60L;

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long WholeSeconds(std::chrono::milliseconds duration) {
  const auto seconds = (duration.count() + 999) / 1000;
  return static_cast<long>(std::max<long long>(seconds, 1));
}

// A final reply line is "DDD text"; "DDD-text" opens a multi-line reply.
int FinalReplyCode(const std::string& line) {
  if (line.size() < 3) return 0;
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[static_cast<std::size_t>(i)]))) return 0;
  }
  if (line.size() > 3 && line[3] != ' ') return 0;
  return std::stoi(line.substr(0, 3));
}

ErrorCode CodeFor(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return ErrorCode::kServerUnreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::kTimeout;
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return ErrorCode::kNotFound;
    case CURLE_PARTIAL_FILE:
      return ErrorCode::kTransferIncomplete;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorCode::kTooLarge;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorCode::kIoError;
    default:
      return ErrorCode::kServerRefused;
  }
}

// The cause the technician reads for a libcurl result.
messages::ServerFailure FailureFor(CURLcode code) {
  using messages::ServerFailure;
  switch (code) {
    case CURLE_COULDNT_CONNECT: return ServerFailure::kConnectionRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ServerFailure::kHostUnknown;
    case CURLE_OPERATION_TIMEDOUT: return ServerFailure::kTimeout;
    case CURLE_LOGIN_DENIED: return ServerFailure::kLoginRefused;
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE: return ServerFailure::kTls;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_RETR_FILE: return ServerFailure::kNoAccess;
    case CURLE_REMOTE_DISK_FULL: return ServerFailure::kDiskFull;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return ServerFailure::kConnectionLost;
    case CURLE_PARTIAL_FILE: return ServerFailure::kIncomplete;
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED: return ServerFailure::kDataConnection;
    default: return ServerFailure::kOther;
  }
}

// The cause the technician reads for a server's refusal, by its reply code.
messages::ServerFailure FailureForReply(int replyCode) {
  using messages::ServerFailure;
  switch (replyCode) {
    case 421: return ServerFailure::kServerBusy;
    case 425: return ServerFailure::kDataConnection;
    // The data connection was closed in the middle of the transfer.
    case 426: return ServerFailure::kIncomplete;
    case 430:
    case 530:
    case 532: return ServerFailure::kLoginRefused;
    case 450:
    case 550: return ServerFailure::kNoAccess;
    case 451: return ServerFailure::kServerFault;
    case 452:
    case 552: return ServerFailure::kDiskFull;
    case 553: return ServerFailure::kNameRefused;
    case 500:
    case 501:
    case 502:
    case 503:
    case 504: return ServerFailure::kCommandRefused;
    default: return ServerFailure::kOther;
  }
}

ErrorCode CodeForFailure(messages::ServerFailure failure, int replyCode) {
  if (failure == messages::ServerFailure::kAlreadyExists) return ErrorCode::kAlreadyExists;
  return replyCode == 550 ? ErrorCode::kNotFound : ErrorCode::kServerRefused;
}

}  // namespace

std::string ReplyWords(const FtpReply& reply) {
  std::string words;
  for (const auto& line : reply.lines) {
    std::string_view text = line;
    if (text.size() >= 4 && std::all_of(text.begin(), text.begin() + 3, [](unsigned char c) { return std::isdigit(c) != 0; }) &&
        (text[3] == ' ' || text[3] == '-')) {
      text.remove_prefix(4);
    }
    if (!words.empty()) words += ' ';
    words += text;
  }
  return words;
}

// Servers answer 450, 550 and 553 alike for a missing file, a refused
// right and a name that stands there already; their words tell which. The
// words are English on every server program seen so far (pyftpdlib,
// pure-ftpd, proftpd, vsftpd, IIS); others keep the code's reading.
messages::ServerFailure FailureForReply(const FtpReply& reply) {
  using messages::ServerFailure;
  const ServerFailure byCode = FailureForReply(reply.code);
  if (reply.code != 450 && reply.code != 550 && reply.code != 553) return byCode;
  std::string words = reply.Text();
  std::transform(words.begin(), words.end(), words.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto says = [&](std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return words.find(phrase) != std::string::npos; });
  };
  // "does not exist" before "exists".
  if (says({"no such file", "not exist", "not found", "cannot find", "can't find", "could not find", "no such directory"})) {
    return ServerFailure::kMissing;
  }
  if (says({"already exist", "file exists", "exists already"})) return ServerFailure::kAlreadyExists;
  if (says({"permission denied", "access is denied", "access denied", "not enough privileges", "not allowed",
            "forbidden"})) {
    return ServerFailure::kNoRight;
  }
  return byCode;
}

std::size_t FtpConnection::WriteCallback(char* data, std::size_t size, std::size_t count, void* context) {
  auto& impl = *static_cast<FtpConnection*>(context);
  const std::size_t bytes = size * count;
  const FtpRequest* request = impl.m_request;
  if (request == nullptr || !request->transfer || request->from != nullptr) return bytes;
  if (request->text != nullptr) {
    // The listing's bytes came through the debug stream already; here they
    // have passed libcurl's line-end conversion.
    return impl.m_listingTooLarge ? 0 : bytes;
  } else {
    if (impl.m_received + bytes > request->into.size()) {
      impl.m_overflow = true;
      return 0;
    }
    std::memcpy(request->into.data() + impl.m_received, data, bytes);
  }
  impl.m_received += bytes;
  return bytes;
}

std::size_t FtpConnection::ReadCallback(char* out, std::size_t size, std::size_t count, void* context) {
  auto& impl = *static_cast<FtpConnection*>(context);
  if (impl.m_request == nullptr || impl.m_request->from == nullptr) return 0;
  DataSource& source = *impl.m_request->from;
  const std::size_t got = source.Read(out, size * count);
  if (source.failed) return CURL_READFUNC_ABORT;
  return got;
}

std::size_t FtpConnection::HeaderCallback(char* data, std::size_t size, std::size_t count, void* context) {
  auto& impl = *static_cast<FtpConnection*>(context);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  impl.OnReplyLine(std::move(line));
  return size * count;
}

int FtpConnection::ProgressCallback(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
  auto& impl = *static_cast<FtpConnection*>(context);
  const FtpRequest* request = impl.m_request;
  if (request != nullptr && request->progress != nullptr && *request->progress) {
    const auto total = downloadTotal > 0 ? static_cast<std::uint64_t>(downloadTotal) : request->expectedTotal;
    (*request->progress)(static_cast<std::uint64_t>(downloadNow), total);
  }
  // libcurl waits for the reply to a finished transfer (a slow server's
  // 226) inside its own blocking read, which the stop request's pipe cannot
  // wake; it asks this callback once a second, and a stop ends the wait.
  return StopHonoured() ? 1 : 0;
}

int FtpConnection::DebugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* context) {
  static_cast<FtpConnection*>(context)->OnDebug(type, data, size);
  return 0;
}

// After the login, a second control connection would log in again and land
// in the home folder, so the folder the session walked into would silently
// be forgotten. The session refuses it and reports the connection lost.
curl_socket_t FtpConnection::OpenSocketCallback(void* context, curlsocktype purpose, curl_sockaddr* address) {
  auto& impl = *static_cast<FtpConnection*>(context);
  if (purpose == CURLSOCKTYPE_IPCXN && impl.m_connected) {
    int port = 0;
    if (address->family == AF_INET) {
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
    } else if (address->family == AF_INET6) {
      port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_port);
    }
    if (port == impl.m_account.port) {
      impl.m_lost = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

std::size_t MemorySource::Read(char* out, std::size_t capacity) {
  const std::size_t count = std::min(capacity, m_bytes.size() - m_position);
  // An empty upload has no data pointer, and memcpy must not be given null.
  if (count != 0) std::memcpy(out, m_bytes.data() + m_position, count);
  m_position += count;
  return count;
}

std::size_t FileSource::Read(char* out, std::size_t capacity) {
  const std::size_t count = std::fread(out, 1, capacity, m_file);
  if (count < capacity && std::ferror(m_file)) failed = true;
  return count;
}

std::string FtpReply::Text() const {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

FtpConnection::FtpConnection(FtpAccount accountIn, FtpTimeouts timeouts, TraceLog* traceIn)
    : m_account(std::move(accountIn)),
      m_connectTimeout(timeouts.connect.value_or(m_account.timeouts.connect)),
      m_replyTimeout(timeouts.reply.value_or(m_account.timeouts.reply)),
      m_stallTimeout(timeouts.stall.value_or(m_account.timeouts.stall)),
      m_trace(traceIn) {
  InitialiseCurlOnce();
  m_multi = curl_multi_init();
  m_curl = curl_easy_init();
  m_url = curl_url();
  // A bare IPv6 address needs its brackets in a URL.
  std::string host = m_account.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  curl_url_set(m_url, CURLUPART_SCHEME, "ftp", 0);
  curl_url_set(m_url, CURLUPART_HOST, host.c_str(), 0);
  curl_url_set(m_url, CURLUPART_PORT, std::to_string(m_account.port).c_str(), 0);
  curl_url_set(m_url, CURLUPART_PATH, "/", 0);

  curl_easy_setopt(m_curl, CURLOPT_CURLU, m_url);
  curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_account.user.c_str());
  curl_easy_setopt(m_curl, CURLOPT_PASSWORD, m_account.password.c_str());
  // Every command names a file in the current folder; the session walks the
  // folders itself, one level at a time.
  curl_easy_setopt(m_curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(m_curl, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(m_curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  curl_easy_setopt(m_curl, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout.count()));
  curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, WholeSeconds(m_replyTimeout));
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, WholeSeconds(m_stallTimeout));
  curl_easy_setopt(m_curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl gives up a connection that stood unused for two minutes and
  // would open a new one; an image write takes longer than that. Whether
  // the server still holds the connection is the session's question
  // (FtpSession::ResumeAfterPause), asked of the server itself.
  curl_easy_setopt(m_curl, CURLOPT_MAXAGE_CONN, kKeepConnectionSeconds);
  // libcurl's default 16 KiB buffer makes a 16 MiB transfer a thousand
  // rounds of its loop, each with a poll, a read and our callbacks; with
  // larger buffers a transfer costs what the curl tool pays for it.
  curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, kTransferChunkBytes);
  curl_easy_setopt(m_curl, CURLOPT_UPLOAD_BUFFERSIZE, kTransferChunkBytes);
  curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
  if (m_account.tls == TlsMode::kRequired) {
    // Login, commands and data all encrypted; no fallback to plain text.
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(m_curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(m_curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!m_account.caFile.empty()) curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_account.caFile.c_str());
  }
  curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorText);
  curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &FtpConnection::WriteCallback);
  curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, &FtpConnection::ReadCallback);
  curl_easy_setopt(m_curl, CURLOPT_READDATA, this);
  curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &FtpConnection::HeaderCallback);
  curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &FtpConnection::ProgressCallback);
  curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETFUNCTION, &FtpConnection::OpenSocketCallback);
  curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETDATA, this);
  // The debug stream counts logins and feeds the trace; it is on always.
  curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, &FtpConnection::DebugCallback);
  curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
}

FtpConnection::~FtpConnection() { Close(); }

void FtpConnection::Close() {
  // The connection lives in the multi handle's cache: its clean-up sends
  // QUIT on a connection that is still up, while the callbacks still point
  // at this object.
  if (m_multi != nullptr) {
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
  }
  if (m_curl != nullptr) {
    curl_easy_cleanup(m_curl);
    m_curl = nullptr;
  }
  if (m_url != nullptr) {
    curl_url_cleanup(m_url);
    m_url = nullptr;
  }
  m_connected = false;
}

std::string FtpConnection::Redacted(std::string text) const {
  if (text.rfind("PASS ", 0) == 0) text = "PASS ****";
  // Nothing but the PASS line should carry the password; this catches a
  // server that echoes it. Very short passwords would mask ordinary words.
  const std::string& secret = m_account.password;
  if (secret.size() >= 4) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4)) {
      text.replace(at, secret.size(), "****");
    }
  }
  return text;
}

void FtpConnection::OnDebug(curl_infotype type, const char* data, std::size_t size) {
  // libcurl lists in ASCII mode and then turns every CR into a line end,
  // so a name holding a lone CR would come back as two names. The debug
  // stream carries the bytes as they arrived.
  if (type == CURLINFO_DATA_IN && m_request != nullptr && m_request->text != nullptr) {
    if (m_request->text->size() + size > kTransferBufferSize) {
      m_listingTooLarge = true;
    } else if (!m_listingTooLarge) {
      m_request->text->append(data, size);
    }
    return;
  }
  // File contents and TLS records stay out of the trace; with the debug
  // stream always on they pass through here, and copying them would cost as
  // much as the transfer.
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return;
  std::string text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (type == CURLINFO_HEADER_OUT) {
    if (text.rfind("USER ", 0) == 0) ++m_logins;
    // What comes next answers this command.
    m_currentReply = FtpReply{};
    m_replyComplete = false;
  }
  if (m_trace == nullptr) return;
  switch (type) {
    case CURLINFO_TEXT: m_trace->LibraryNote(Redacted(text)); break;
    case CURLINFO_HEADER_IN: m_trace->Text(TraceDirection::kFromServer, Redacted(text)); break;
    case CURLINFO_HEADER_OUT: m_trace->Text(TraceDirection::kToServer, Redacted(text)); break;
    default: break;
  }
}

void FtpConnection::OnReplyLine(std::string line) {
  m_serverAnswered = true;
  const int code = FinalReplyCode(line);
  m_currentReply.lines.push_back(std::move(line));
  if (code == 125 || code == 150) m_transferStarted = true;
  if (code != 0) {
    m_currentReply.code = code;
    m_replyComplete = true;
    m_lastCode = code;
  }
}

Result<void> FtpConnection::Perform(const FtpRequest& requestIn, const std::string& doing) {
  if (m_curl == nullptr) return Fail(ErrorCode::kServerUnreachable, doing + ": " + std::string(messages::kSessionClosed));
  if (m_lost) {
    return Fail(ErrorCode::kServerUnreachable,
                doing + ": " + std::string(messages::ServerFailureText(messages::ServerFailure::kConnectionLost)),
                CURLE_COULDNT_CONNECT);
  }
  curl_url_set(m_url, CURLUPART_PATH, ("/" + requestIn.file).c_str(), CURLU_URLENCODE);
  curl_easy_setopt(m_curl, CURLOPT_CURLU, m_url);
  curl_easy_setopt(m_curl, CURLOPT_NOBODY, requestIn.transfer ? 0L : 1L);
  curl_easy_setopt(m_curl, CURLOPT_UPLOAD, requestIn.from != nullptr ? 1L : 0L);
  curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE,
                   requestIn.from != nullptr ? static_cast<curl_off_t>(requestIn.from->Size()) : curl_off_t{-1});
  curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST,
                   requestIn.listCommand == "MLSD" ? requestIn.listCommand.c_str() : nullptr);
  curl_easy_setopt(m_curl, CURLOPT_DIRLISTONLY, requestIn.listCommand == "NLST" ? 1L : 0L);
  curl_easy_setopt(m_curl, CURLOPT_MAXFILESIZE_LARGE,
                   requestIn.transfer && requestIn.from == nullptr && requestIn.text == nullptr
                       ? static_cast<curl_off_t>(requestIn.into.size())
                       : curl_off_t{0});
  // libcurl would ask SIZE before RETR and stop reading there, so a file
  // longer than its SIZE (a lie, or a file that grows while it is read)
  // would look whole. Downloads ask SIZE themselves and read to the end.
  curl_easy_setopt(m_curl, CURLOPT_IGNORE_CONTENT_LENGTH,
                   requestIn.transfer && requestIn.from == nullptr && requestIn.text == nullptr ? 1L : 0L);
  curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, requestIn.progress != nullptr || requestIn.transfer ? 0L : 1L);
  curl_slist* quote = nullptr;
  for (const auto& line : requestIn.quote) quote = curl_slist_append(quote, line.c_str());
  curl_easy_setopt(m_curl, CURLOPT_QUOTE, quote);

  m_request = &requestIn;
  m_received = 0;
  m_overflow = false;
  m_listingTooLarge = false;
  m_currentReply = FtpReply{};
  m_replyComplete = false;
  m_lastCode = 0;
  m_transferStarted = false;
  m_errorText[0] = '\0';
  const bool loggingIn = !m_connected;
  const CURLcode code = Drive();
  m_lastExchange = std::chrono::steady_clock::now();
  m_request = nullptr;
  curl_easy_setopt(m_curl, CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(quote);
  // Only the server's own words make a refusal a full house; a connection
  // that closed without a reply is a network failure like any other.
  m_sessionLimit.reset();
  if (code != CURLE_OK && loggingIn && m_replyComplete &&
      IsSessionLimitReply(m_currentReply.code, ReplyWords(m_currentReply))) {
    m_sessionLimit = m_currentReply;
  }

  if (code == CURLE_ABORTED_BY_CALLBACK && OperationCancel().IsRequested()) {
    return Fail(ErrorCode::kCancelled, doing + ": " + std::string(messages::kStopRequested));
  }
  if (code != CURLE_OK) return Fail(CurlError(code, doing));
  m_connected = true;
  return {};
}

// curl_easy_perform() sleeps until libcurl's next timer whenever it has no
// socket to wait for, and libcurl 7.88 is in that state now and then just
// after EPSV, with the data connection set up but not yet opened: the
// transfer then starts up to a second late. Driving the handle ourselves, we
// call it again at once in that state and otherwise sleep until one of its
// sockets is ready or one of its timers is due.
CURLcode FtpConnection::Drive() {
  constexpr int kSocketWaitMs = 1000;
  constexpr int kNoSocketWaitMs = 1;
  if (curl_multi_add_handle(m_multi, m_curl) != CURLM_OK) return CURLE_FAILED_INIT;
  int running = 1;
  bool stopped = false;
  CURLMcode status = CURLM_OK;
  while (status == CURLM_OK) {
    status = curl_multi_perform(m_multi, &running);
    if (status != CURLM_OK || running == 0) break;
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highestSocket = -1;
    status = curl_multi_fdset(m_multi, &readable, &writable, &failed, &highestSocket);
    if (status != CURLM_OK) break;
    // A stop request wakes the wait through its pipe and ends the transfer
    // at once; libcurl then drops the connection, which is all FTP offers
    // to stop a data transfer in its tracks.
    if (StopHonoured()) {
      stopped = true;
      break;
    }
    const CancelToken& cancel = OperationCancel();
    curl_waitfd stopWake{static_cast<curl_socket_t>(cancel.WakeDescriptor()), CURL_WAIT_POLLIN, 0};
    const unsigned int extraCount = cancel.HasWake() ? 1U : 0U;
    status = curl_multi_poll(m_multi, extraCount != 0 ? &stopWake : nullptr, extraCount,
                             highestSocket < 0 ? kNoSocketWaitMs : kSocketWaitMs, nullptr);
    if (StopHonoured()) {
      stopped = true;
      break;
    }
  }
  CURLcode result = status == CURLM_OK ? CURLE_OK : CURLE_FAILED_INIT;
  if (stopped) result = CURLE_ABORTED_BY_CALLBACK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == m_curl && !stopped) result = message->data.result;
  }
  curl_multi_remove_handle(m_multi, m_curl);
  return result;
}

bool FtpConnection::PauseUnlessStopped(std::chrono::milliseconds pause) {
  constexpr auto kLongestWait = std::chrono::milliseconds(1000);
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (StopHonoured()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const auto wait = std::min(left, kLongestWait);
    const CancelToken& cancel = OperationCancel();
    // libcurl's wait is the one that watches the stop request's pipe (a
    // socket on Windows) on every platform. Under a CleanupScope a stop
    // leaves the pipe readable while the pause goes on, and watching it
    // would turn the pause into a busy loop.
    const bool watchStop = cancel.HasWake() && !cancel.IsRequested();
    curl_waitfd stopWake{static_cast<curl_socket_t>(cancel.WakeDescriptor()), CURL_WAIT_POLLIN, 0};
    if (m_multi == nullptr ||
        curl_multi_poll(m_multi, watchStop ? &stopWake : nullptr, watchStop ? 1U : 0U, static_cast<int>(wait.count()),
                        nullptr) != CURLM_OK) {
      std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(100)));
    }
  }
}

Result<FtpReply> FtpConnection::Command(const std::string& line) {
  FtpRequest commandOnly;
  // "*": a refusal is an answer the caller weighs, and it must not make
  // libcurl drop the connection.
  commandOnly.quote = {"*" + line};
  auto done = Perform(commandOnly, line);
  if (!done) return Fail(done.error());
  if (!m_replyComplete) return Fail(ErrorCode::kProtocol, line + ": " + std::string(messages::kNoReply));
  return m_currentReply;
}

Error FtpConnection::RefusedError(const std::string& doing, const FtpReply& reply) const {
  const messages::ServerFailure failure = FailureForReply(reply);
  // The server's words, often English, are for support: the trace has them.
  if (m_trace != nullptr) m_trace->Text(TraceDirection::kNote, "refused: " + Redacted(reply.Text()));
  return Error{CodeForFailure(failure, reply.code), doing + ": " + std::string(messages::ServerFailureText(failure)),
               reply.code};
}

Error FtpConnection::CurlError(CURLcode code, const std::string& doing) const {
  Error error;
  error.code = CodeFor(code);
  if (m_lost) {
    error.code = ErrorCode::kServerUnreachable;
    error.number = CURLE_COULDNT_CONNECT;
    error.message = doing + ": " + std::string(messages::ServerFailureText(messages::ServerFailure::kConnectionLost));
    return error;
  }
  // libcurl's English and its code are for support: the trace has them.
  const std::string detail = m_errorText[0] != '\0' ? m_errorText : curl_easy_strerror(code);
  if (m_trace != nullptr) {
    m_trace->Text(TraceDirection::kNote, "libcurl error " + std::to_string(code) + ": " + Redacted(detail));
  }
  // A refusal by the server tells more than libcurl's summary of it.
  if (m_lastCode >= 400) {
    error.number = m_lastCode;
    const messages::ServerFailure byReply =
        m_currentReply.code == m_lastCode ? FailureForReply(m_currentReply) : FailureForReply(m_lastCode);
    error.message = doing + ": " + std::string(messages::ServerFailureText(
                                       byReply != messages::ServerFailure::kOther ? byReply : FailureFor(code)));
  } else {
    error.number = code;
    error.message = doing + ": " + std::string(messages::ServerFailureText(FailureFor(code)));
  }
  return error;
}

}  // namespace fw
