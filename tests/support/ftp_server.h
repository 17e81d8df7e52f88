#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>

#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw::test {

// A real FTP server on 127.0.0.1 for the tests: pyftpdlib by default, pure-ftpd
// as the second server program, and a small scripted server (standard-library
// Python) whose listing orders and quirks each test sets. Started on a free port with its own temporary
// folder (accounts' homes, log, certificate), stopped and removed by the
// destructor. Everything goes wrong loudly: Start() throws std::runtime_error
// with the server's log when the server does not come up.
//
//   FtpServerOptions options;
//   options.accounts = {{"upload", "pw", true, {}, {}, {}}};
//   auto server = FtpServer::Start(options);
//   FtpSession session(server->Account("upload"));
//   ...
//   EXPECT_TRUE(std::filesystem::exists(server->Home("upload") / "DEVICE" / "logit"));

enum class FtpServerProgram {
  kPyftpdlib,  // /usr/bin/python3 tests/support/ftp_server.py
  kPureFtpd,   // /usr/sbin/pure-ftpd in the foreground (needs root)
  kScripted,   // /usr/bin/python3 tests/support/scripted_ftp_server.py (FtpScript)
  kProftpd,    // proftpd unpacked by scripts/ftp-servers, in the foreground (needs root)
  kVsftpd,     // vsftpd unpacked by scripts/ftp-servers, virtual users through pam_userdb (needs root)
};

// The four programs a site may run, for the tests that must hold on each.
inline constexpr FtpServerProgram kEveryServerProgram[] = {FtpServerProgram::kPyftpdlib, FtpServerProgram::kPureFtpd,
                                                           FtpServerProgram::kProftpd, FtpServerProgram::kVsftpd};

struct FtpTestFile {
  std::string path;        // relative to the account's home; folders are created
  std::string content;     // bytes of the file
};

struct FtpTestAccount {
  std::string user;
  std::string password;
  // Whether the account may create folders and store, rename and delete files.
  bool writable = false;
  // Files placed in the home folder before the server starts, in this order.
  std::vector<FtpTestFile> files;
  // Empty folders placed in the home folder (relative paths).
  std::vector<std::string> folders;
  // Folders (relative to home, created when missing) in which the account may
  // not write, even when `writable` is set.
  std::vector<std::string> readOnlyFolders;
  // A drop box: with `writable`, the account may create folders and store
  // files but neither rename nor delete. pure-ftpd cannot say it per
  // account: there every writable account of the server must be one.
  bool dropBox = false;
};

// How the scripted server behaves (kScripted only).
struct FtpScript {
  // LIST's order (NLST follows it) and MLSD's order: these names first, the
  // rest by name. Independent of each other.
  std::vector<std::string> listOrder;
  std::vector<std::string> mlsdOrder;
  // Commands answered with 502 and left out of FEAT, e.g. "SIZE", "MLSD".
  std::vector<std::string> refused;
  // false: RNTO onto a name that exists is refused with 553.
  bool renameOntoExisting = true;
  // SIZE reports the real size plus this many bytes (negative: fewer).
  std::map<std::string, long> sizeLies;
  // RETR sends only this many bytes and still replies 226.
  std::map<std::string, std::size_t> truncateAfter;
  // RETR sends this many bytes more than SIZE reported (a growing file).
  std::map<std::string, std::size_t> growBy;
};

enum class FtpFaultMode {
  kNone,
  kTruncate,  // the transfer ends cleanly after `afterBytes`, the server replies 226
  kAbort,     // the data connection closes after `afterBytes`, the server replies 426
  kStall,     // no byte moves after `afterBytes`, the connection stays open (downloads)
  kSlow,      // the data connection is throttled to roughly `bytesPerSecond`
};

enum class FtpFaultDirection { kDownload, kUpload, kBoth };

// A fault of the pyftpdlib server (pure-ftpd has none).
struct FtpFault {
  FtpFaultMode mode = FtpFaultMode::kNone;
  FtpFaultDirection direction = FtpFaultDirection::kDownload;
  std::size_t afterBytes = 0;
  std::size_t bytesPerSecond = 0;
  // fnmatch patterns of the file names the fault applies to; empty: every file.
  std::vector<std::string> names;
};

struct FtpServerOptions {
  FtpServerProgram program = FtpServerProgram::kPyftpdlib;
  std::vector<FtpTestAccount> accounts;
  // Explicit FTPS (AUTH TLS) with a throw-away self-signed certificate for
  // 127.0.0.1. `tlsRequired`: plain logins are refused.
  bool tls = false;
  bool tlsRequired = false;
  // Commands the server refuses and leaves out of FEAT, e.g. {"MLSD", "MLST"}
  // to make a client fall back to LIST (pyftpdlib only).
  std::vector<std::string> disabledCommands;
  // LIST in the MS-DOS form without sizes, "550 No files found" for an
  // empty folder, no MLSD: a Windows server as some sites run it (pyftpdlib
  // only).
  bool msDosListing = false;
  FtpFault fault;
  FtpScript script;
  // The server closes a control connection that has been idle this long
  // (0: the program's default, minutes). pyftpdlib's `timeout`, vsftpd's
  // idle_session_timeout, proftpd's TimeoutIdle; pure-ftpd counts its -I in
  // minutes and is refused a limit here.
  std::chrono::seconds idleLimit{0};
  // Sessions (control connections) one address may hold at once; 0: the
  // program's default, no limit that a test reaches. pyftpdlib's
  // max_cons_per_ip, pure-ftpd's -C, proftpd's MaxClientsPerHost, vsftpd's
  // max_per_ip.
  int sessionsPerAddress = 0;
  // false: RNTO onto a name that exists is refused with Windows' words
  // ("550 Cannot create a file when that file already exists."), as by a
  // Windows server (pyftpdlib only; it replaces by default, as rename(2)).
  bool renameReplaces = true;
};

class FtpServer {
 public:
  // A program that cannot run here (not installed, not root) throws too:
  // a test never passes by skipping its server.
  static std::unique_ptr<FtpServer> Start(FtpServerOptions options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int port() const { return m_port; }
  std::string host() const { return "127.0.0.1"; }
  // The temporary folder holding everything of this server.
  const std::filesystem::path& root() const { return m_root; }
  // The home folder of `user` (the folder the account starts in).
  std::filesystem::path Home(const std::string& user) const;
  // The server's own log (pyftpdlib and the scripted server: every command
  // and reply; pure-ftpd: its transfer log).
  const std::filesystem::path& logPath() const { return m_logPath; }
  std::string LogText() const;
  // The certificate the server presents with TLS: the trust anchor a client
  // needs (FtpAccount::caFile). Empty without TLS.
  const std::filesystem::path& certificatePath() const { return m_certificate; }

  // A login for `user` against this server (TLS mode off; set it yourself).
  FtpAccount Account(const std::string& user) const;
  // Server settings as ferrowick.conf would give them, pointing here.
  ServerSettings Settings(const std::string& uploadUser, const std::string& updateUser = {}) const;
  // The same as ferrowick.conf text, for tests of the command line. Every
  // key the loader requires must be set, the update account's included.
  std::string ConfigText(const std::string& uploadUser, const std::string& updateUser,
                         const std::string& updatePublicKey) const;
  static std::string ConfigText(const ServerSettings& settings);

  // Stops the server (SIGTERM, then SIGKILL) and waits for it. The folders
  // stay until the destructor, so a test can look at them afterwards.
  void Stop();
  bool IsRunning() const { return m_pid > 0; }
  // Holds the listening process (SIGSTOP) and lets it go on again: the
  // kernel still takes connections but no greeting comes, as from a server
  // that hangs or a site whose line is down, and the server comes back on
  // the same port with the same files.
  void Pause();
  void Resume();

 private:
  explicit FtpServer(FtpServerOptions options);
  void Prepare();
  // What the two Python servers' configurations share: address, port and
  // log files, and an account's name, password, home and rights.
  nlohmann::json PythonServerConfig() const;
  nlohmann::json PythonServerAccount(const FtpTestAccount& account) const;
  void StartPyftpdlib();
  void StartPureFtpd();
  void StartScripted();
  void StartProftpd();
  void StartVsftpd();
  // Homes of writable accounts belong to `uid`, the rest and every
  // read-only folder to root: the daemons' users cannot write there.
  void OwnHomes(uid_t uid, gid_t gid) const;
  std::string VirtualUser(const FtpTestAccount& account) const;
  void LaunchOnFreePort(const std::string& what, const std::function<std::vector<std::string>(int port)>& argvForPort);
  void Launch(const std::vector<std::string>& argv);
  void WaitUntilListening();
  [[noreturn]] void Abandon(const std::string& why);

  FtpServerOptions m_options;
  std::filesystem::path m_root;
  std::filesystem::path m_logPath;
  std::filesystem::path m_certificate;
  std::filesystem::path m_key;
  std::filesystem::path m_portFile;
  pid_t m_pid = -1;
  int m_port = 0;
  // vsftpd's PAM service, a file in /etc/pam.d while the server runs.
  std::string m_pamService;
};

// The server program's name in the names of parameterised tests:
// "Pyftpdlib", "PureFtpd", "Scripted", "Proftpd" or "Vsftpd".
std::string FtpServerProgramName(const ::testing::TestParamInfo<FtpServerProgram>& info);

// Time-outs for sessions against the local test servers: short enough that
// a hang fails the test soon, long enough for a loaded machine.
FtpTimeouts ShortFtpTimeouts(std::chrono::milliseconds stall = std::chrono::seconds(10));

}  // namespace fw::test
