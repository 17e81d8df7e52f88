/*
 * Runs an FTP server as a child process on the loopback address, so that tests can talk to a real
 * or a scripted server. Start() builds a private folder with homes, files and, on request, a
 * certificate. It then hands over to one start method per program, which turns the same options
 * into that program's own configuration and launches it. The two Python servers report their port
 * through a file, while the three daemons are given a port chosen beforehand and are probed until
 * they accept a connection. The child's id in m_pid ties the rest together: above zero it names a
 * child not yet reaped, and Pause(), Resume() and Stop() do nothing otherwise. The destructor
 * stops the child before it removes the folder.
 */
#include "tests/support/ftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The paths are absolute because execv() does not search PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPureFtpd = "/usr/sbin/pure-ftpd";
constexpr const char* kPurePw = "/usr/bin/pure-pw";
constexpr const char* kOpenSsl = "/usr/bin/openssl";
constexpr const char* kDbLoad = "/usr/bin/db5.3_load";
// vsftpd maps every virtual user onto this local user (scripts/ftp-servers
// adds it); the homes of writable accounts belong to it.
constexpr const char* kVsftpdLocalUser = "ferrowick-ftp";
// pure-ftpd's virtual users write as this uid; "nobody" exists everywhere.
constexpr uid_t kPureUid = 65534;
// Both ids serve proftpd's virtual users as well, through VirtualUser() and OwnHomes().
constexpr gid_t kPureGid = 65534;
// The limit holds for one launch. LaunchOnFreePort() makes up to five, so a daemon that never
// answers can take 100 seconds to be given up.
constexpr auto kStartLimit = 20s;

// A file that cannot be opened gives an empty string, not an error. Abandon() and
// WaitUntilListening() count on that, as they may read before the server has written anything.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, so a test file may name a path in folders not made yet. An
// existing file is replaced.
void WriteWhole(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this one test covers both opening
  // and writing.
  if (!out) throw std::runtime_error("test FTP server: cannot write " + path.string());
  // Sets the mode outright, whatever the umask, so that a server running as another user can read
  // the file. Callers that want it narrower change the mode after this call.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

// Runs a helper program to its end. Secrets go in on stdin, never on the
// command line. Returns what it wrote to stdout; throws when it fails.
std::string RunHelper(const std::vector<std::string>& argv, const std::string& input) {
  // Index 0 of each pair is the reading end and index 1 the writing end. Each process closes the
  // ends it does not use, or the reader would never see the end of the data.
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    // The helper's error output is dropped, so a failure shows only through the exit status.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 2);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    // execv() wants an array of pointers ended by a null pointer. The pointers refer to the
    // strings in `argv`, which stay alive until the new program replaces this one. When execv()
    // fails, the child leaves with 127 and the parent reports it like any other failure.
    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // With no input the pipe is simply closed, so a helper that reads stdin meets the end of file at
  // once. With input, the close afterwards marks its end.
  if (!input.empty() && ::write(toChild[1], input.data(), input.size()) < 0) {
    // The child's exit status tells what went wrong.
  }
  ::close(toChild[1]);
  // Stdout is read to its end before waitpid(). In the other order, a helper with more output than
  // the pipe holds would block on writing while the parent waits for it to end.
  std::string output;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fromChild[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<std::size_t>(got));
  ::close(fromChild[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A helper killed by a signal has no exit status, so WIFEXITED() is asked first. The message
  // names the program only, not its arguments.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("test FTP server: " + argv[0] + " failed");
  }
  return output;
}

// Binding to port 0 makes the kernel pick a free port, and getsockname() reads back which one. The
// socket is closed before the server starts, so another process may take the port in between,
// which is why LaunchOnFreePort() tries again.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("test FTP server: no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tells whether something accepts connections on the port. The connection is closed at once
// without a login, so the server sees one short, silent session per successful probe.
bool Connectable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Needs root. lchown() changes a symbolic link itself and not what it points to. The first failure
// throws and leaves the rest of the tree as it was.
void ChangeOwnerTree(const fs::path& top, uid_t uid, gid_t gid) {
  if (::lchown(top.c_str(), uid, gid) != 0) throw std::runtime_error("chown failed: " + top.string());
  if (!fs::is_directory(top)) return;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0) {
      throw std::runtime_error("chown failed: " + entry.path().string());
    }
  }
}

// The names are part of the JSON configuration that StartPyftpdlib() writes. The switch has no
// default, so a compiler can warn about an enumerator without a case, and the return below it only
// serves values outside the enumeration.
const char* FaultModeName(FtpFaultMode mode) {
  switch (mode) {
    case FtpFaultMode::kNone: return "none";
    case FtpFaultMode::kTruncate: return "truncate";
    case FtpFaultMode::kAbort: return "abort";
    case FtpFaultMode::kStall: return "stall";
    case FtpFaultMode::kSlow: return "slow";
  }
  return "none";
}

const char* FaultDirectionName(FtpFaultDirection direction) {
  switch (direction) {
    case FtpFaultDirection::kDownload: return "download";
    case FtpFaultDirection::kUpload: return "upload";
    case FtpFaultDirection::kBoth: return "both";
  }
  return "download";
}

// Where scripts/ftp-servers unpacked proftpd and vsftpd.
fs::path UnpackedServers() {
  // An empty variable counts as unset. With HOME=/home/ann and no override the result is
  // /home/ann/.cache/ferrowick-ftp-servers, and without HOME the search starts at /root.
  if (const char* folder = std::getenv("FERROWICK_FTP_SERVERS"); folder != nullptr && *folder != '\0') return folder;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/root") / ".cache" / "ferrowick-ftp-servers";
}

fs::path ProftpdProgram() { return UnpackedServers() / "proftpd-core" / "usr" / "sbin" / "proftpd"; }
fs::path VsftpdProgram() { return UnpackedServers() / "vsftpd" / "usr" / "sbin" / "vsftpd"; }

// The four server programs need root (they switch to their users); a
// machine that cannot run one fails the test that asks for it, with the
// reason, instead of skipping it.
void RequireRunnable(const std::string& what, const std::vector<fs::path>& programs) {
  // The check for root comes first, so an ordinary user is told about that and not about a program
  // that may also be absent.
  if (::geteuid() != 0) throw std::runtime_error("test FTP server: " + what + " needs root");
  for (const auto& program : programs) {
    if (::access(program.c_str(), X_OK) != 0) {
      throw std::runtime_error("test FTP server: " + what + " needs " + program.string() +
                               " (scripts/install-deps provides it)");
    }
  }
}

// Makes a SHA-512 crypt hash, with the password passed on stdin. The salt is random, so two calls
// with one password give different hashes. The line end is cut off because the hash becomes a
// field in the middle of a password file line.
std::string PasswordHash(const std::string& password) {
  std::string hash = RunHelper({kOpenSsl, "passwd", "-6", "-stdin"}, password + "\n");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}

// Throws instead of ignoring an option the program cannot honour, since a test would otherwise
// pass without meeting the behaviour it asked for. renameReplaces is tested the other way round
// from the rest: true is the ordinary case and false is the special request.
void RefuseOptionsOfPyftpdlib(const FtpServerOptions& options, const std::string& program) {
  if (options.fault.mode != FtpFaultMode::kNone || !options.disabledCommands.empty() || !options.renameReplaces ||
      options.msDosListing) {
    throw std::runtime_error("test FTP server: faults, disabled commands, refused renames and MS-DOS listings are "
                             "pyftpdlib's only, not " + program + "'s");
  }
}

}  // namespace

std::unique_ptr<FtpServer> FtpServer::Start(FtpServerOptions options) {
  // The object is owned from here on, so when Prepare() or a start method throws, the destructor
  // still stops any child and removes the folder.
  std::unique_ptr<FtpServer> server(new FtpServer(std::move(options)));
  server->Prepare();
  switch (server->m_options.program) {
    case FtpServerProgram::kPureFtpd: server->StartPureFtpd(); break;
    case FtpServerProgram::kScripted: server->StartScripted(); break;
    case FtpServerProgram::kPyftpdlib: server->StartPyftpdlib(); break;
    case FtpServerProgram::kProftpd: server->StartProftpd(); break;
    case FtpServerProgram::kVsftpd: server->StartVsftpd(); break;
  }
  return server;
}

FtpServer::FtpServer(FtpServerOptions options) : m_options(std::move(options)) {}

FtpServer::~FtpServer() {
  Stop();
  // Setting FW_KEEP_FTP_SERVER, to whatever value, keeps the folder for a look at its logs and
  // configuration. m_root is empty when Prepare() could not make a folder, and then there is
  // nothing to remove. The error code overload keeps a failed removal from throwing out of the
  // destructor.
  if (std::getenv("FW_KEEP_FTP_SERVER") == nullptr && !m_root.empty()) {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
}

fs::path FtpServer::Home(const std::string& user) const { return m_root / "homes" / user; }

// Each start method points its server's log at m_logPath. Before the server has written to it, the
// text is empty.
std::string FtpServer::LogText() const { return ReadWhole(m_logPath); }

// Lays out what does not depend on the program. The files get their owners later, in OwnHomes(),
// because the user that writes differs between the daemons.
void FtpServer::Prepare() {
  // mkdtemp() replaces the six X characters in place, so it needs a writable buffer, and the
  // string holds the real name afterwards.
  std::string pattern = (fs::temp_directory_path() / "fw-ftp-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test FTP server: mkdtemp failed");
  m_root = pattern;
  // pure-ftpd's users are not root: they must pass through to their homes.
  fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  m_logPath = m_root / "server.log";
  m_portFile = m_root / "port";

  // Paths in an account are relative to its home. Read-only folders may already exist through the
  // files put in them, which create_directories() accepts.
  for (const auto& account : m_options.accounts) {
    const fs::path home = Home(account.user);
    fs::create_directories(home);
    for (const auto& folder : account.folders) fs::create_directories(home / folder);
    for (const auto& file : account.files) WriteWhole(home / file.path, file.content);
    for (const auto& folder : account.readOnlyFolders) fs::create_directories(home / folder);
  }

  // A filled m_certificate is what the start methods later take as the sign for TLS, so it stays
  // empty without it.
  if (m_options.tls || m_options.tlsRequired) {
    m_certificate = m_root / "cert.pem";
    m_key = m_root / "key.pem";
    RunHelper({kOpenSsl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", m_key.string(), "-out", m_certificate.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
               "-addext", "subjectAltName=IP:127.0.0.1"},
              {});
  }
}

nlohmann::json FtpServer::PythonServerConfig() const {
  nlohmann::json config;
  config["host"] = "127.0.0.1";
  config["port_file"] = m_portFile.string();
  config["log_file"] = m_logPath.string();
  // Set explicitly so that a server without accounts gets an empty list and not null or a key left
  // out.
  config["accounts"] = nlohmann::json::array();
  return config;
}

nlohmann::json FtpServer::PythonServerAccount(const FtpTestAccount& account) const {
  return {{"user", account.user},
          {"password", account.password},
          {"home", Home(account.user).string()},
          {"writable", account.writable}};
}

void FtpServer::StartPyftpdlib() {
  nlohmann::json config = PythonServerConfig();
  // Port 0 leaves the choice to the server, which holds the port from the start. The number comes
  // back through m_portFile, so no second attempt is needed as with the daemons.
  config["port"] = 0;
  for (const auto& account : m_options.accounts) {
    nlohmann::json entry = PythonServerAccount(account);
    entry["drop_box"] = account.dropBox;
    entry["read_only"] = account.readOnlyFolders;
    config["accounts"].push_back(std::move(entry));
  }
  if (!m_certificate.empty()) {
    // Optional and required TLS both come this way, told apart by "required". Without a
    // certificate the key is present but null.
    config["tls"] = {{"cert", m_certificate.string()}, {"key", m_key.string()}, {"required", m_options.tlsRequired}};
  } else {
    config["tls"] = nullptr;
  }
  config["disable"] = m_options.disabledCommands;
  config["idle_limit"] = m_options.idleLimit.count();
  config["sessions_per_address"] = m_options.sessionsPerAddress;
  config["rename_replaces"] = m_options.renameReplaces;
  config["listing"] = m_options.msDosListing ? "msdos" : "unix";
  // The fault is written even when there is none, with the mode "none".
  config["fault"] = {{"mode", FaultModeName(m_options.fault.mode)},
                     {"direction", FaultDirectionName(m_options.fault.direction)},
                     {"after_bytes", m_options.fault.afterBytes},
                     {"rate", m_options.fault.bytesPerSecond},
                     {"names", m_options.fault.names}};
  // The configuration holds the test passwords: only the owner reads it.
  const fs::path configPath = m_root / "server.json";
  WriteWhole(configPath, config.dump(2));
  fs::permissions(configPath, fs::perms::owner_read | fs::perms::owner_write);

  const std::string script = std::string(FW_SOURCE_DIR) + "/tests/support/ftp_server.py";
  Launch({kPython, script, configPath.string()});
  WaitUntilListening();
}

void FtpServer::StartScripted() {
  nlohmann::json config = PythonServerConfig();
  for (const auto& account : m_options.accounts) {
    nlohmann::json entry = PythonServerAccount(account);
    // A drop box takes new files but lets nobody change those already there. An account that is
    // writable and a drop box gets false for both rights, and one that is only writable gets true.
    entry["may_rename"] = account.writable && !account.dropBox;
    entry["may_delete"] = account.writable && !account.dropBox;
    config["accounts"].push_back(std::move(entry));
  }
  const FtpScript& script = m_options.script;
  config["list_order"] = script.listOrder;
  config["mlsd_order"] = script.mlsdOrder;
  // Works on a copy, so commands refused by the script and those disabled for servers in general
  // reach the program as one list and the options stay unchanged.
  std::vector<std::string> refused = script.refused;
  refused.insert(refused.end(), m_options.disabledCommands.begin(), m_options.disabledCommands.end());
  config["refuse"] = refused;
  config["rename_onto_existing"] = script.renameOntoExisting;
  config["size_lies"] = script.sizeLies;
  config["truncate"] = script.truncateAfter;
  config["grow"] = script.growBy;
  // These options have no counterpart in this server, so asking for them ends the start before
  // anything is launched.
  if (m_options.tls || m_options.tlsRequired || m_options.fault.mode != FtpFaultMode::kNone ||
      m_options.sessionsPerAddress != 0) {
    throw std::runtime_error(
        "test FTP server: the scripted server has no TLS, no FtpFault and no session limit (use FtpScript)");
  }
  const fs::path configPath = m_root / "server.json";
  WriteWhole(configPath, config.dump(2));
  fs::permissions(configPath, fs::perms::owner_read | fs::perms::owner_write);
  Launch({kPython, std::string(FW_SOURCE_DIR) + "/tests/support/scripted_ftp_server.py", configPath.string()});
  WaitUntilListening();
}

void FtpServer::StartPureFtpd() {
  RequireRunnable("pure-ftpd", {kPureFtpd, kPurePw, kOpenSsl});
  RefuseOptionsOfPyftpdlib(m_options, "pure-ftpd");
  if (m_options.idleLimit.count() != 0) {
    throw std::runtime_error("test FTP server: pure-ftpd counts its idle limit (-I) in minutes");
  }
  // pure-ftpd forbids renaming and deleting for the whole server or not at
  // all: a drop box is a server of its own whose every writable account is one.
  bool anyDropBox = false;
  // Only writable accounts count here, as a read-only one cannot rename or delete anyway. A drop
  // box beside a read-only account leaves both flags true and is accepted. Adding a writable
  // account that is no drop box turns this flag false, and the start is refused.
  bool everyWriterDropBox = true;
  for (const auto& account : m_options.accounts) {
    anyDropBox = anyDropBox || account.dropBox;
    if (account.writable && !account.dropBox) everyWriterDropBox = false;
  }
  if (anyDropBox && !everyWriterDropBox) {
    throw std::runtime_error("test FTP server: pure-ftpd drop boxes need a server whose writable accounts all are");
  }
  // Users in a puredb with SHA-512 crypt hashes: pure-pw's own default hash
  // is deliberately slow and would cost seconds per login.
  OwnHomes(kPureUid, kPureGid);
  std::string passwd;
  // The "/./" after the home confines the user to it. The colons that follow are the remaining
  // fields of the line, left empty.
  for (const auto& account : m_options.accounts) passwd += VirtualUser(account) + "/./::::::::::::\n";
  const fs::path passwdPath = m_root / "pureftpd.passwd";
  const fs::path databasePath = m_root / "pureftpd.pdb";
  WriteWhole(passwdPath, passwd);
  fs::permissions(passwdPath, fs::perms::owner_read | fs::perms::owner_write);
  // Compiles the text file into the indexed database that the daemon reads, so it must come after
  // the file is complete and before the launch.
  RunHelper({kPurePw, "mkdb", databasePath.string(), "-f", passwdPath.string()}, {});

  LaunchOnFreePort("pure-ftpd", [&](int port) {
    // -E refuses anonymous logins, -A confines users to their homes, -H skips host name lookups
    // and -4 keeps to IPv4. Without -B the daemon stays in the foreground, so the child in m_pid
    // is the daemon itself.
    std::vector<std::string> argv = {kPureFtpd,
                                     "-S", "127.0.0.1," + std::to_string(port),
                                     "-p", "40000:49999",
                                     "-P", "127.0.0.1",
                                     "-l", "puredb:" + databasePath.string(),
                                     "-E", "-A", "-H", "-4",
                                     // No syslog here: the transfer log is the one record.
                                     "-O", "clf:" + m_logPath.string()};
    // --norename --keepallfiles: store, but neither rename nor delete.
    if (anyDropBox) argv.insert(argv.end(), {"-G", "-K"});
    // Zero means no limit and leaves the option out.
    if (m_options.sessionsPerAddress > 0) argv.insert(argv.end(), {"-C", std::to_string(m_options.sessionsPerAddress)});
    if (!m_certificate.empty()) {
      // -Y 2 turns away sessions without TLS, while 1 accepts both kinds.
      argv.insert(argv.end(), {"-2", m_certificate.string() + "," + m_key.string(),
                               "-Y", m_options.tlsRequired ? "2" : "1"});
    }
    return argv;
  });
}

// Gives writable homes to the user the server writes as, and the homes of read-only accounts to
// root, so the file system itself refuses their uploads.
void FtpServer::OwnHomes(uid_t uid, gid_t gid) const {
  for (const auto& account : m_options.accounts) {
    const fs::path home = Home(account.user);
    ChangeOwnerTree(home, account.writable ? uid : 0, account.writable ? gid : 0);
    // Must follow the change of the whole home: that one covers these folders too and would hand
    // them back to the writing user.
    for (const auto& folder : account.readOnlyFolders) ChangeOwnerTree(home / folder, 0, 0);
  }
}

// "user:hash:uid:gid::home", the start of a virtual user's line in
// pure-ftpd's and proftpd's password files.
std::string FtpServer::VirtualUser(const FtpTestAccount& account) const {
  // For a user "shop" this gives "shop:HASH:65534:65534::ROOT/homes/shop", where the empty field
  // is the comment. Read-only accounts get the same ids, since what they may write is settled by
  // OwnHomes(). Each call runs openssl once.
  return account.user + ":" + PasswordHash(account.password) + ":" + std::to_string(kPureUid) + ":" +
         std::to_string(kPureGid) + "::" + Home(account.user).string();
}

void FtpServer::StartProftpd() {
  const fs::path program = ProftpdProgram();
  RequireRunnable("proftpd", {program, kOpenSsl});
  RefuseOptionsOfPyftpdlib(m_options, "proftpd");
  if (!m_certificate.empty()) throw std::runtime_error("test FTP server: proftpd runs without TLS here");
  // Virtual users (AuthUserFile) writing as "nobody", as with pure-ftpd:
  // folders owned by root stay read-only for them.
  OwnHomes(kPureUid, kPureGid);
  std::string passwd;
  std::string limits;
  for (const auto& account : m_options.accounts) {
    // The last field is the login shell. /bin/false is accepted because the configuration turns
    // RequireValidShell off.
    passwd += VirtualUser(account) + ":/bin/false\n";
    // The limit is tied to one home, so unlike with pure-ftpd a drop box can share the server with
    // ordinary writable accounts.
    if (account.dropBox) {
      limits += "<Directory " + Home(account.user).string() +
                ">\n  <Limit RNFR RNTO DELE>\n    DenyAll\n  </Limit>\n</Directory>\n";
    }
  }
  const fs::path passwdPath = m_root / "proftpd.passwd";
  WriteWhole(passwdPath, passwd);
  fs::permissions(passwdPath, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path configPath = m_root / "proftpd.conf";
  // Zero leaves the directive out, so the server's own default idle limit applies. A limit of 3
  // gives "TimeoutIdle 3".
  const std::string idle =
      m_options.idleLimit.count() != 0 ? "TimeoutIdle " + std::to_string(m_options.idleLimit.count()) + "\n" : "";
  const std::string sessions = m_options.sessionsPerAddress > 0
                                   ? "MaxClientsPerHost " + std::to_string(m_options.sessionsPerAddress) + "\n"
                                   : "";
  // The port stands in the configuration file, so the file is written again for each attempt.
  LaunchOnFreePort("proftpd", [&](int port) {
    const std::string root = m_root.string();
    // ListOptions -U: LIST in directory order, unsorted, as large sites set it.
    WriteWhole(configPath, "ServerName \"ferrowick test\"\n"
                           "ServerType standalone\n"
                           "DefaultAddress 127.0.0.1\n"
                           "SocketBindTight on\n"
                           "UseIPv6 off\n"
                           "Port " + std::to_string(port) + "\n"
                           "PassivePorts 40000 49999\n"
                           "User nobody\n"
                           "Group nogroup\n"
                           "PidFile " + root + "/proftpd.pid\n"
                           "ScoreboardFile " + root + "/proftpd.scoreboard\n"
                           "DelayTable none\n"
                           "WtmpLog off\n"
                           "UseReverseDNS off\n"
                           "AuthOrder mod_auth_file.c\n"
                           "AuthUserFile " + passwdPath.string() + "\n"
                           "AuthPAM off\n"
                           "RequireValidShell off\n"
                           "DefaultRoot ~\n"
                           "AllowOverwrite on\n"
                           "ListOptions -U\n"
                           "TimesGMT on\n"
                           "MaxInstances 64\n"
                           "SystemLog " + root + "/proftpd.system.log\n"
                           "ExtendedLog " + m_logPath.string() + " ALL\n" + idle + sessions + limits);
    // -n keeps proftpd in the foreground. A daemon that detached itself would let the launched
    // process end, and LaunchOnFreePort() would take that for a failed start.
    return std::vector<std::string>{program.string(), "-n", "-q", "-c", configPath.string()};
  });
}

void FtpServer::StartVsftpd() {
  const fs::path program = VsftpdProgram();
  RequireRunnable("vsftpd", {program, kDbLoad});
  RefuseOptionsOfPyftpdlib(m_options, "vsftpd");
  if (!m_certificate.empty()) throw std::runtime_error("test FTP server: vsftpd runs without TLS here");
  // The result points to storage that a later getpwnam() may overwrite, so its ids are used below
  // and not kept.
  struct passwd* local = ::getpwnam(kVsftpdLocalUser);
  if (local == nullptr) {
    throw std::runtime_error(std::string("test FTP server: vsftpd needs the user ") + kVsftpdLocalUser +
                             " (scripts/install-deps adds it)");
  }
  // Virtual users checked by pam_userdb against a database of this server's
  // own; the PAM service naming it is this server's too, removed by Stop().
  std::string users;
  const fs::path perUser = m_root / "vsftpd.users";
  fs::create_directories(perUser);
  OwnHomes(local->pw_uid, local->pw_gid);
  for (const auto& account : m_options.accounts) {
    // db_load -T reads lines in pairs, a key and then its value, so each user's name must be
    // followed directly by the password.
    users += account.user + "\n" + account.password + "\n";
    std::string settings = "local_root=" + Home(account.user).string() + "\n";
    settings += account.writable ? "write_enable=YES\n" : "write_enable=NO\n";
    if (account.dropBox) settings += "cmds_denied=RNFR,RNTO,DELE\n";
    // vsftpd looks in user_config_dir for a file named like the user who logs in, so the file name
    // must equal the account's name. This is what gives each virtual user a home and rights of its
    // own although all share one local user.
    WriteWhole(perUser / account.user, settings);
  }
  const fs::path database = m_root / "vsftpd.logins";
  // The file is made with the ending ".db", while the PAM lines below name it without, because
  // pam_userdb adds the ending itself.
  RunHelper({kDbLoad, "-T", "-t", "hash", database.string() + ".db"}, users);
  fs::permissions(database.string() + ".db", fs::perms::owner_read | fs::perms::owner_write);
  // Linux-PAM looks services up by their name in lower case.
  m_pamService = "ferrowick-test-" + m_root.filename().string();
  // The random part of the folder name can hold capitals: "fw-ftp-aB3xYz" becomes
  // "ferrowick-test-fw-ftp-ab3xyz". The file and pam_service_name both use the lowered name.
  std::transform(m_pamService.begin(), m_pamService.end(), m_pamService.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  WriteWhole("/etc/pam.d/" + m_pamService, "auth required pam_userdb.so db=" + database.string() +
                                                "\naccount required pam_userdb.so db=" + database.string() + "\n");
  // vsftpd wants an empty folder that its user cannot write to, as a place to confine itself where
  // it needs no file access.
  const fs::path empty = m_root / "vsftpd.empty";
  fs::create_directories(empty);

  const fs::path configPath = m_root / "vsftpd.conf";
  const std::string idle = m_options.idleLimit.count() != 0
                               ? "idle_session_timeout=" + std::to_string(m_options.idleLimit.count()) + "\n"
                               : "";
  // Written even when zero, as max_per_ip=0 means no limit.
  const int perAddress = m_options.sessionsPerAddress;
  LaunchOnFreePort("vsftpd", [&](int port) {
    // allow_writeable_chroot is needed because the homes of writable accounts belong to the local
    // user, and vsftpd otherwise refuses to confine a session to a folder it can write to.
    // virtual_use_local_privs gives virtual users the rights of a local user instead of the
    // narrower ones of an anonymous guest. background=NO keeps the launched process as the one to
    // wait for.
    WriteWhole(configPath, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                           "listen_port=" + std::to_string(port) + "\n"
                           "background=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
                           "guest_enable=YES\nguest_username=" + std::string(kVsftpdLocalUser) + "\n"
                           "virtual_use_local_privs=YES\nchroot_local_user=YES\nallow_writeable_chroot=YES\n"
                           "user_config_dir=" + perUser.string() + "\n"
                           "pam_service_name=" + m_pamService + "\n"
                           "secure_chroot_dir=" + empty.string() + "\n"
                           "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=40000\npasv_max_port=49999\n"
                           "local_umask=022\nuse_localtime=NO\nseccomp_sandbox=NO\n"
                           "max_clients=0\nmax_per_ip=" + std::to_string(perAddress) + "\n"
                           "xferlog_enable=YES\nlog_ftp_protocol=YES\n"
                           "vsftpd_log_file=" + m_logPath.string() + "\n" + idle);
    return std::vector<std::string>{program.string(), configPath.string()};
  });
}

// The three daemons cannot report the port they got, so pick a free one and
// try again when somebody else took it in between.
void FtpServer::LaunchOnFreePort(const std::string& what,
                                 const std::function<std::vector<std::string>(int port)>& argvForPort) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreeLoopbackPort();
    Launch(argvForPort(m_port));
    bool ended = false;
    // Ends the wait in two cases, a child that is gone or a port that answers, and `ended` tells
    // them apart. The child is asked about first: if it quit because another program holds the
    // port, that program would answer the probe.
    const auto settled = [&] {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // The child has been reaped and its id may be given to another process, so it must not be
        // signalled again.
        m_pid = -1;
        ended = true;
        return true;
      }
      return Connectable(m_port);
    };
    if (WaitUntil(settled, kStartLimit, 10ms) && !ended) return;
    Stop();
  }
  Abandon(what + " did not start listening");
}

// Returns as soon as the child is forked. A program that cannot be run shows up later as a child
// that ended, which both waiting methods check for.
void FtpServer::Launch(const std::vector<std::string>& argv) {
  const fs::path output = m_root / "server.out";
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("test FTP server: fork failed");
  if (pid == 0) {
    // Appending keeps the output of earlier attempts, so the message from Abandon() shows them
    // all.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  m_pid = pid;
}

void FtpServer::WaitUntilListening() {
  const auto listening = [this] {
    if (fs::exists(m_portFile)) {
      // The file can exist before the number is in it. atoi() then gives 0 for the empty text, and
      // the wait goes on.
      m_port = std::atoi(ReadWhole(m_portFile).c_str());
      if (m_port > 0) return true;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      // Throws out of the wait at once instead of using up the time limit. As m_pid is already -1,
      // the Stop() inside it has nothing to signal.
      Abandon("the test server ended before it listened");
    }
    return false;
  };
  if (!WaitUntil(listening, kStartLimit, 10ms)) Abandon("the test server did not start listening");
}

// Does not return. The server is stopped before its output and log are read, so that they hold
// what it wrote while ending, and they are read now because the destructor will remove them.
void FtpServer::Abandon(const std::string& why) {
  Stop();
  throw std::runtime_error("test FTP server: " + why + "\n" + ReadWhole(m_root / "server.out") + LogText());
}

void FtpServer::Pause() {
  // SIGSTOP cannot be caught or ignored, so the process freezes with its connections open, which
  // looks to a client like a server gone silent. Only the process in m_pid is stopped, not session
  // processes it has forked.
  if (m_pid > 0) ::kill(m_pid, SIGSTOP);
}

void FtpServer::Resume() {
  // Has no effect on a server that is not paused.
  if (m_pid > 0) ::kill(m_pid, SIGCONT);
}

// May be called repeatedly; without a child it returns at once.
void FtpServer::Stop() {
  if (m_pid <= 0) return;
  // A held server would not act on the termination before it goes on.
  ::kill(m_pid, SIGCONT);
  ::kill(m_pid, SIGTERM);
  int status = 0;
  // waitpid() gives 0 while the child still runs, so another value ends the wait. After 5 seconds
  // the child is killed, and the blocking waitpid() then reaps it.
  if (!WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; }, 5s, 5ms)) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
  }
  m_pid = -1;
  if (!m_pamService.empty()) {
    std::error_code ignored;
    // This file lies outside m_root, so removing the folder would not take it along.
    fs::remove("/etc/pam.d/" + m_pamService, ignored);
    m_pamService.clear();
  }
}

FtpAccount FtpServer::Account(const std::string& user) const {
  FtpAccount account;
  account.host = host();
  account.port = m_port;
  account.user = user;
  for (const auto& candidate : m_options.accounts) {
    // A user not among the accounts keeps an empty password and raises no error, which lets a test
    // try a login that must fail.
    if (candidate.user == user) account.password = candidate.password;
  }
  account.caFile = m_certificate;
  return account;
}

ServerSettings FtpServer::Settings(const std::string& uploadUser, const std::string& updateUser) const {
  ServerSettings settings;
  settings.host = host();
  settings.port = m_port;
  // Optional TLS gives kOff here: the client is told to use TLS only when the server insists on
  // it. The CA file is filled in both cases.
  settings.tls = m_options.tlsRequired ? TlsMode::kRequired : TlsMode::kOff;
  settings.tlsCaFile = m_certificate;
  settings.uploadUser = uploadUser;
  settings.uploadPassword = Account(uploadUser).password;
  settings.updateUser = updateUser;
  // An empty update user means no publisher, so no password is looked up for it.
  settings.updatePassword = updateUser.empty() ? std::string() : Account(updateUser).password;
  return settings;
}

std::string FtpServer::ConfigText(const std::string& uploadUser, const std::string& updateUser,
                                  const std::string& updatePublicKey) const {
  // The public key is not known to the server, so it is added to the settings before they are
  // turned into text.
  ServerSettings settings = Settings(uploadUser, updateUser);
  settings.updatePublicKey = updatePublicKey;
  return ConfigText(settings);
}

// Writes the settings as the [server] section of a configuration file, one "key = value" per line.
// Values go in as they are, without quoting.
std::string FtpServer::ConfigText(const ServerSettings& settings) {
  std::string text = "[server]\n";
  text += "host = " + settings.host + "\n";
  text += "port = " + std::to_string(settings.port) + "\n";
  text += std::string("tls = ") + (settings.tls == TlsMode::kRequired ? "required" : "off") + "\n";
  if (!settings.tlsCaFile.empty()) text += "tls_ca_file = " + settings.tlsCaFile.string() + "\n";
  text += "upload_user = " + settings.uploadUser + "\n";
  text += "upload_password = " + settings.uploadPassword + "\n";
  // A site without a program publisher leaves the update keys out.
  if (!settings.updateUser.empty()) text += "update_user = " + settings.updateUser + "\n";
  if (!settings.updatePassword.empty()) text += "update_password = " + settings.updatePassword + "\n";
  if (!settings.updatePublicKey.empty()) text += "update_public_key = " + settings.updatePublicKey + "\n";
  // Time-outs only where a test shortened them: the defaults stay implicit,
  // as in a site's ferrowick.conf.
  const ServerTimeouts defaults;
  // Compared with a freshly built ServerTimeouts, so a changed default needs no change here.
  // count() gives the bare number in the field's own unit.
  if (settings.timeouts.connect != defaults.connect) {
    text += "connect_timeout = " + std::to_string(settings.timeouts.connect.count()) + "\n";
  }
  if (settings.timeouts.reply != defaults.reply) {
    text += "reply_timeout = " + std::to_string(settings.timeouts.reply.count()) + "\n";
  }
  if (settings.timeouts.stall != defaults.stall) {
    text += "stall_timeout = " + std::to_string(settings.timeouts.stall.count()) + "\n";
  }
  return text;
}

// GoogleTest puts this into the test's name, which may hold only letters, digits and underscores
// and must differ between parameters. Two programs with the same text would clash.
std::string FtpServerProgramName(const ::testing::TestParamInfo<FtpServerProgram>& info) {
  switch (info.param) {
    case FtpServerProgram::kPyftpdlib:
      return "Pyftpdlib";
    case FtpServerProgram::kPureFtpd:
      return "PureFtpd";
    case FtpServerProgram::kScripted:
      return "Scripted";
    case FtpServerProgram::kProftpd:
      return "Proftpd";
    case FtpServerProgram::kVsftpd:
      return "Vsftpd";
  }
  return "Unknown";
}

// Only the stall limit is the caller's to choose. Connecting and replies keep 5 and 10 seconds, so
// a test of stalled transfers can be quick without cutting off a slow login.
FtpTimeouts ShortFtpTimeouts(std::chrono::milliseconds stall) {
  FtpTimeouts timeouts;
  timeouts.connect = std::chrono::seconds(5);
  timeouts.reply = std::chrono::seconds(10);
  timeouts.stall = stall;
  return timeouts;
}

}  // namespace fw::test
