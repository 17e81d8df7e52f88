#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

struct FtpAccount {
  std::string host;
  int port = 21;
  TlsMode tls = TlsMode::kOff;
  std::string user;
  std::string password;
  // Trust anchor for TLS (a CA bundle or the server's own certificate) when
  // the server's certificate is not signed by the system's CAs. Empty: the
  // system store. The certificate is always verified.
  std::filesystem::path caFile;
};

// The login of `user` on the server that `settings` name, with its TLS mode
// and trust anchor.
FtpAccount MakeAccount(const ServerSettings& settings, std::string user, std::string password);

struct FtpTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds reply{30000};
  // A transfer slower than 1 byte/s for this long counts as stalled.
  std::chrono::milliseconds stall{30000};
};

struct FtpEntry {
  std::string name;
  bool isFolder = false;
  // Last-write time in UTC, as the server reports it; absent when it does not.
  std::optional<std::chrono::system_clock::time_point> lastWrite;
};

// Called with bytes done and total (0 when unknown) during a transfer.
using TransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// One FTP connection for one exchange: login once, every request over the
// same control connection, passive mode, binary transfers. Folders are
// created and entered one level at a time; no path separator is sent.
// Errors carry libcurl's error code or the server's reply code in
// Error::number, which the user sees as "Error %d".
class FtpSession {
 public:
  FtpSession(FtpAccount account, FtpTimeouts timeouts = {}, TraceLog* trace = nullptr);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Connects and logs in. kServerUnreachable when no login came about.
  Result<void> Connect();

  Result<void> MakeFolder(const std::string& name);
  Result<void> ChangeFolder(const std::string& name);

  // Uploads into the current folder. A short or failed write is an error,
  // and no partial file stays under `name` where the server allows it.
  Result<void> PutFromMemory(const std::string& name, std::span<const std::uint8_t> bytes);
  Result<void> PutFile(const std::string& name, const std::filesystem::path& localFile);

  // Downloads `name` from the current folder into `buffer`. Returns the
  // byte count; kTransferIncomplete when it ends short of the size the
  // server reported, kTooLarge when it would not fit.
  Result<std::size_t> Get(const std::string& name, std::span<std::uint8_t> buffer,
                          const TransferProgress& progress = {});

  // The current folder, in the server's order, without "." and "..".
  Result<std::vector<FtpEntry>> List();

  // Whether the control connection is encrypted (after Connect()).
  bool UsesTls() const;
  // Whether the server answered at all (its greeting came), whatever the
  // login gave: tells an unreachable server from a refused login.
  bool ServerAnswered() const;
  // USER commands sent so far: one per session unless the connection broke.
  int LoginCount() const;

  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace fw
