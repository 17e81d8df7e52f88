#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/trace.h"
#include "server/ftp_session.h"

namespace fw {

// Bytes an upload reads, from memory or from a file.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Up to `capacity` bytes; 0 at the end.
  virtual std::size_t Read(char* out, std::size_t capacity) = 0;
  // Back to the first byte, for a second attempt under another name.
  virtual bool Rewind() = 0;
  bool failed = false;
};

class MemorySource final : public DataSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  std::uint64_t Size() const override { return m_bytes.size(); }
  std::size_t Read(char* out, std::size_t capacity) override;
  bool Rewind() override {
    m_position = 0;
    return true;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_position = 0;
};

class FileSource final : public DataSource {
 public:
  FileSource(std::FILE* file, std::uint64_t size) : m_file(file), m_size(size) {}
  std::uint64_t Size() const override { return m_size; }
  std::size_t Read(char* out, std::size_t capacity) override;
  bool Rewind() override { return std::fseek(m_file, 0, SEEK_SET) == 0; }

 private:
  std::FILE* m_file;
  std::uint64_t m_size;
};

// One request on the session's easy handle. Without a data transfer it only
// logs in (when needed) and sends `quote`.
struct FtpRequest {
  std::string file;                   // empty: the current folder
  std::vector<std::string> quote;     // commands sent before the transfer
  bool transfer = false;              // false: no data connection at all
  std::string listCommand;            // folder transfer: "MLSD", "NLST" or empty for LIST
  std::span<std::uint8_t> into;       // binary download target
  std::string* text = nullptr;        // listing target, filled from the debug stream (see OnDebug)
  DataSource* from = nullptr;         // upload source
  const TransferProgress* progress = nullptr;
  // The download's size where known: libcurl is not told it (it would stop
  // reading there), yet the progress needs it.
  std::uint64_t expectedTotal = 0;
};

// A server reply to one command: its code and every line of it.
struct FtpReply {
  int code = 0;
  std::vector<std::string> lines;
  std::string Text() const;
};

// The cause the technician reads for a refusal: by its code, and where the
// code leaves it open (450, 550, 553) by the server's words.
messages::ServerFailure FailureForReply(const FtpReply& reply);

// A reply's words: its lines joined, each without the code that starts it.
std::string ReplyWords(const FtpReply& reply);

// The easy handle of one session and everything its callbacks need. The
// FtpSession in front of it names the steps; this class speaks FTP through
// libcurl and keeps what a step leaves for the next one (login, features,
// whether the account may rename).
class FtpConnection {
 public:
  FtpConnection(FtpAccount account, FtpTimeouts timeouts, TraceLog* trace);
  ~FtpConnection();
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;

  Result<void> Perform(const FtpRequest& request, const std::string& doing);
  // One command on the control connection; a refusal is a reply, not an error.
  Result<FtpReply> Command(const std::string& line);
  Error RefusedError(const std::string& doing, const FtpReply& reply) const;

  Result<void> Store(const std::string& name, DataSource& source, const std::string& partialSuffix);
  Result<std::size_t> Download(const std::string& name, std::span<std::uint8_t> buffer,
                               const TransferProgress& progress, const DownloadExpectation& expected);
  Result<std::vector<FtpEntry>> List();
  // Whether a file `name` stands in the current folder, by SIZE: true or
  // false where the server answers it, std::nullopt where it does not.
  Result<std::optional<bool>> Holds(const std::string& name);
  // See FtpSession::ListContents.
  Result<std::vector<FtpEntry>> ListContents();
  void Close();

  // Every step of the session passes here on its way out, so the trace and
  // the recording hold each step's outcome in one place. `okDetail` says
  // what a success amounted to (a byte count); a failure gives its error.
  template <typename T>
  Result<T> Stepped(const std::string& step, Result<T> outcome, const std::string& okDetail = {}) {
    if (m_trace != nullptr) m_trace->ServerStep(step, outcome.has_value(), outcome ? okDetail : Redacted(outcome.error().message));
    return outcome;
  }

  const FtpAccount& Account() const { return m_account; }
  // Logged in on the current control connection.
  bool LoggedIn() const { return m_connected; }
  void MarkLoggedIn() { m_connected = true; }
  bool ServerAnswered() const { return m_serverAnswered; }
  int Logins() const { return m_logins; }
  // Whether the control connection broke after the login.
  bool Lost() const { return m_lost; }
  // Whether Close() has ended this connection for good.
  bool Closed() const { return m_curl == nullptr; }
  // When the last request on this connection ended.
  std::chrono::steady_clock::time_point LastExchange() const { return m_lastExchange; }
  // Whether the account may rename; unknown until asked or refused once.
  std::optional<bool> MayRename() const { return m_mayRename; }
  void SetMayRename(bool may) { m_mayRename = may; }
  // What SIZE said of the last Store's file; std::nullopt: no answer.
  std::optional<std::uint64_t> StoredSize() const { return m_storedSize; }
  // The server's refusal of the last login where it said that all the
  // sessions it allows are taken (server/session_limit.h); std::nullopt
  // after any other outcome.
  const std::optional<FtpReply>& SessionLimitRefusal() const { return m_sessionLimit; }
  // Waits `pause`; false, and at once, when a stop is requested.
  bool PauseUnlessStopped(std::chrono::milliseconds pause);

 private:
  CURLcode Drive();
  Error CurlError(CURLcode code, const std::string& doing) const;
  Result<void> StoreOnce(const std::string& name, DataSource& source);
  // SIZE in binary mode; std::nullopt where the server gives no size.
  Result<std::optional<std::uint64_t>> AskSize(const std::string& name);
  Result<std::vector<FtpEntry>> ListByNames();
  Result<std::vector<std::string>> NameList();
  Result<std::vector<FtpEntry>> ProbeEachEntry(std::vector<FtpEntry> entries);
  Result<std::string> Transfer(const std::string& listCommand);
  // false when the server refuses MLSD.
  Result<bool> AddFactsFromMlsd(std::vector<FtpEntry>& entries);
  void AddTimes(std::vector<FtpEntry>& entries);
  const std::set<std::string>& Features();

  void OnReplyLine(std::string line);
  void OnDebug(curl_infotype type, const char* data, std::size_t size);
  std::string Redacted(std::string text) const;

  // libcurl's callbacks; `context` is the connection.
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* context);
  static std::size_t ReadCallback(char* out, std::size_t size, std::size_t count, void* context);
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* context);
  static int ProgressCallback(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t);
  static int DebugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* context);
  static curl_socket_t OpenSocketCallback(void* context, curlsocktype purpose, curl_sockaddr* address);

  FtpAccount m_account;
  std::chrono::milliseconds m_connectTimeout;
  std::chrono::milliseconds m_replyTimeout;
  std::chrono::milliseconds m_stallTimeout;
  TraceLog* m_trace;
  CURLM* m_multi = nullptr;
  CURL* m_curl = nullptr;
  CURLU* m_url = nullptr;
  char m_errorText[CURL_ERROR_SIZE] = {};

  bool m_connected = false;  // logged in on the current control connection
  bool m_lost = false;       // the control connection broke after the login
  bool m_serverAnswered = false;
  int m_logins = 0;
  std::chrono::steady_clock::time_point m_lastExchange = std::chrono::steady_clock::now();
  std::optional<std::set<std::string>> m_features;
  std::optional<bool> m_mayRename;
  std::optional<std::uint64_t> m_storedSize;
  std::optional<FtpReply> m_sessionLimit;

  // Replies of the request in progress: the lines of the reply to the last
  // command sent, and the code of the last complete reply.
  FtpReply m_currentReply;
  bool m_replyComplete = false;
  int m_lastCode = 0;
  // The server opened the data transfer (125/150): a store has touched the
  // file it names.
  bool m_transferStarted = false;
  // The last StoreOnce() got as far as writing the file it names.
  bool m_storeTouchedFile = false;

  // Sink and source of the request in progress.
  const FtpRequest* m_request = nullptr;
  std::size_t m_received = 0;
  bool m_overflow = false;
  // A listing larger than the transfer buffer; the write callback ends it.
  bool m_listingTooLarge = false;
};

}  // namespace fw
