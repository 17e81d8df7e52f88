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
#include "server/session_gate.h"

namespace fw {

class Feedback;
class TraceLog;
class FtpConnection;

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
  // The site's time-outs (ferrowick.conf).
  ServerTimeouts timeouts;
};

// The login of `user` on the server that `settings` name, with its TLS mode,
// trust anchor and time-outs.
FtpAccount MakeAccount(const ServerSettings& settings, std::string user, std::string password);

// The site's upload account: logs, backups, the outbox and the service
// history all go out under it.
FtpAccount UploadAccount(const ServerSettings& settings);

// The program publisher's account, which the self-update reads from.
FtpAccount UpdateAccount(const ServerSettings& settings);

// What one session waits for differently from its account's time-outs (a
// test, a quick check); an unset member keeps the account's value, so every
// session made from the settings waits as ferrowick.conf says.
struct FtpTimeouts {
  std::optional<std::chrono::milliseconds> connect;
  std::optional<std::chrono::milliseconds> reply;
  std::optional<std::chrono::milliseconds> stall;
  // How long a login refused because the server's sessions are all taken
  // is tried again (default kSessionLimitPatience, server/session_limit.h).
  std::optional<std::chrono::milliseconds> sessionLimitPatience;
};

struct FtpEntry {
  std::string name;
  bool isFolder = false;
  // Last-write time in UTC, as the server reports it; absent when it does not.
  std::optional<std::chrono::system_clock::time_point> lastWrite;
  // The size the listing reports (LIST's size column, MLSD's size fact);
  // absent for folders and where the listing gives none.
  std::optional<std::uint64_t> sizeBytes;
};

// What a download does when neither the listing nor SIZE says how long the
// file is: take it as it comes (the caller checks it another way, as the
// self-update does with its signature), or refuse it unread.
enum class UnknownSize { kAccept, kRefuse };

// What a download is held to besides the server's SIZE reply.
struct DownloadExpectation {
  // The size the listing showed for the file (FtpEntry::sizeBytes).
  std::optional<std::uint64_t> listedBytes;
  UnknownSize unknownSize = UnknownSize::kAccept;
};

// Called with bytes done and total (0 when unknown) during a transfer.
using TransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// One FTP connection for one exchange: login once, every request over the
// same control connection, passive mode, binary transfers. Folders are
// created and entered one level at a time; no path separator is sent.
// Errors carry libcurl's error code or the server's reply code in
// Error::number, which the user sees as "Error %d".
//
// Servers close control connections that stand idle (vsftpd after 300 s,
// proftpd after 1200 s by default, some sites after a few seconds), and the
// device keeps a session waiting for minutes while it takes an image. A step
// that follows a pause asks the server first (NOOP); when the connection is
// gone it logs in again and walks back into the folders this session had
// entered, and the step goes on there. A step never reconnects in its
// middle, so no command pair (RNFR, RNTO) is split over two connections.
//
// Sites cap the sessions per address or per account, and a station's
// devices share both. A login the server refuses because its sessions are
// all taken is no failure yet: the session waits for one to end, asking
// again after growing pauses for up to kSessionLimitPatience, and a stop
// ends the wait at once. The same holds for this process's own cap
// (LimitConcurrentSessions), which the session waits for before its login.
// Each wait is noted once in the trace and once to `notices`, where given.
class FtpSession {
 public:
  FtpSession(FtpAccount account, FtpTimeouts timeouts = {}, TraceLog* trace = nullptr, Feedback* notices = nullptr);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Connects and logs in, waiting out a full server (see above).
  // kServerUnreachable when no login came about: the server was away,
  // refused the login, stayed full past the patience, or a stop came.
  Result<void> Connect();

  Result<void> MakeFolder(const std::string& name);
  Result<void> ChangeFolder(const std::string& name);

  // Walks into `folders`, one level at a time, making each first: an
  // existing folder makes MKD fail, and that is fine; a folder that cannot
  // be entered is not, or the upload would land in some other folder. In
  // the last folder (just made or found) it learns whether the account may
  // rename (see LearnRenameRights), before any upload there.
  Result<void> MakeAndEnterFolders(const std::vector<std::string>& folders);

  // Asks the server, with "RNFR existingName" and an "RNTO existingName"
  // that changes nothing, whether this account may rename. A drop-box account (store, but neither rename nor delete) says
  // no; the uploads of this session then go straight to their final names,
  // so no ".part" copy is left beside them. `existingName` must name
  // something in the current folder (a folder just made or found), so a
  // refusal means "not allowed" and not "not there".
  void LearnRenameRights(const std::string& existingName);

  // Uploads into the current folder: to "<name>.part", then renamed to
  // `name`. A short or failed write is an error, no partial file stays under
  // `name` where the server allows it, and a complete file already under
  // `name` is never deleted: when the server will not rename onto it, it
  // stays and this upload fails. Once a rename has been refused (or
  // LearnRenameRights() found none), files are stored under `name` directly.
  Result<void> PutFromMemory(const std::string& name, std::span<const std::uint8_t> bytes);
  Result<void> PutFile(const std::string& name, const std::filesystem::path& localFile);

  // Whether a file `name` stands in the current folder: SIZE where the
  // server answers it, else the listing.
  Result<bool> Holds(const std::string& name);
  // After a successful Put: the size the server's SIZE reply gave for the
  // stored file (checked against the bytes sent, before the rename, or
  // under its final name when stored directly); std::nullopt where the
  // server answers no SIZE.
  std::optional<std::uint64_t> StoredSize() const;

  // Deletes `name` in the current folder: the clean-up of an upload that
  // was stopped with its connection (see RemoveStoppedUpload).
  Result<void> Remove(const std::string& name);

  // Downloads `name` from the current folder into `buffer`. Returns the
  // byte count. The session asks SIZE itself and reads on to the end of the
  // data connection whatever SIZE said, so a file longer than its SIZE is
  // seen. kTransferIncomplete when the bytes received differ from the SIZE
  // reply or from `expected.listedBytes`, when those two disagree, or when
  // neither is known and `expected` refuses that; kTooLarge when the file
  // does not fit `buffer`. Nothing tells a partial file from a whole one but
  // these sizes: a server may end the data connection early and still reply
  // 226.
  Result<std::size_t> Get(const std::string& name, std::span<std::uint8_t> buffer,
                          const TransferProgress& progress = {}, const DownloadExpectation& expected = {});

  // The current folder in LIST's order (the order a publisher sees in any
  // FTP client), without "." and "..". MLSD, where offered, or else MDTM
  // adds exact times, types and sizes, matched by name; NLST gives the names
  // and their order only where LIST is refused.
  Result<std::vector<FtpEntry>> List();

  // The current folder's entries from one listing command (MLSD where
  // offered, else LIST in the Unix or MS-DOS form), for checking what an
  // upload left there rather than showing it: no order, and no size where
  // the listing has none (ask SizeOf). An empty folder that a Windows
  // server reports as "550 No files found" is an empty list.
  Result<std::vector<FtpEntry>> ListContents();

  // CDUP: one folder up, back along a walk of MakeAndEnterFolders.
  Result<void> LeaveFolder();

  // Before a long wait on something else (the device taking an image):
  // where other sessions of this process are open too (a station's other
  // devices), lets go of the control connection and of its slot, so that a
  // full server or this process's cap lets them in meanwhile. The next step
  // logs in again, waiting its turn, and walks back into the folders it
  // had entered. A lone session keeps its connection.
  void SuspendIfShared();

  // Whether the control connection is encrypted (after Connect()).
  bool UsesTls() const;
  // Whether the server answered at all (its greeting came), whatever the
  // login gave: tells an unreachable server from a refused login.
  bool ServerAnswered() const;
  // Whether the last login was refused because the server's sessions were
  // all taken (and stayed so past the patience, or a stop came).
  bool ServerFull() const;
  // USER commands sent so far: one per session unless the connection broke,
  // was closed by the server while it stood idle or suspended, or the
  // server refused a login for being full.
  int LoginCount() const;
  // Whether uploads go to their final names directly (see LearnRenameRights).
  bool StoresDirectly() const;

  void Close();

 private:
  // The steps themselves; the public ones add their outcome to the trace.
  Result<void> ConnectOnce();
  // Waits for a place under this process's cap on sessions, where it has one.
  Result<void> TakeSlot();
  Result<void> MakeFolderOnce(const std::string& name);
  Result<void> ChangeFolderOnce(const std::string& name);
  Result<void> PutFileOnce(const std::string& name, const std::filesystem::path& localFile);
  // Before a step: after a pause, checks that the server still holds the
  // control connection and opens it again where it does not.
  Result<void> ResumeAfterPause();
  Result<void> Reopen();

  std::unique_ptr<FtpConnection> m_connection;
  FtpTimeouts m_timeouts;
  TraceLog* m_trace;
  Feedback* m_notices;
  // Held from the login until Close(), over a reconnect after a pause.
  SessionSlot m_slot;
  // The folders entered since the login, in order: where a new login
  // returns to.
  std::vector<std::string> m_folders;
  // Logins of the connections this session has replaced.
  int m_earlierLogins = 0;
  // SuspendIfShared() let go of the connection; the next step logs in.
  bool m_suspended = false;
};

// An upload stopped by the user loses its connection in the middle (FTP
// has no other way to stop a data transfer), and with it the chance to
// delete the "<name>.part" it left. This logs in once more, walks `folders`
// and deletes it, where the account may delete; it waits on the server even
// though a stop was asked for.
void RemoveStoppedUpload(const FtpAccount& account, const FtpTimeouts& timeouts, TraceLog* trace,
                         const std::vector<std::string>& folders, const std::string& name);

}  // namespace fw
