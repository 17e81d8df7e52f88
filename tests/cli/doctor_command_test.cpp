/*
 * Runs the real ferrowick program with its doctor command against a simulated device on a pty and
 * a local FTP server, and checks what it reports. The fixture gives each test a scratch folder
 * with an fk.ini, a way to write the server conf, and a way to start the program in that folder.
 * Output then takes one of two paths: JSON lines are parsed into events and searched by check
 * name, while plain output is searched as text. Several tests loop over cases that share one
 * scratch folder, so each case has to undo or overwrite the files the previous one left.
 */
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/json_schema_check.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

// The expected texts below are derived from this device: number 0A0B0C0D0E without blanks,
// firmware 261, two modules. Its password is searched for in the output in the same blank-free
// form, so a change here has to be carried into those strings.
const nlohmann::json kDevice = {
    {"identity", {{"device_number", "0A 0B 0C 0D 0E"}, {"firmware_version", 261}, {"password", "01 02 03 04 05 06"}}},
    {"modules", {{{"name", "A"}, {"data", {{"size", 10}}}}, {{"name", "B"}, {"data", {{"size", 10}}}}}}};

// The server account and the good conf both use this value, and the first test also searches the
// output for it. It must therefore be a string that no ordinary message could contain.
constexpr const char* kUploadPassword = "Pw#upl0ad";

// Another program holding the port open, as ModemManager does: a `sleep`
// with the port on its standard input.
class PortHolderProcess {
 public:
  explicit PortHolderProcess(const std::string& port) {
    // The child leaves by _exit on every error path, so it never runs the test program's exit
    // handlers or flushes stdio buffers copied by the fork. O_NOCTTY keeps the pty from becoming
    // the controlling terminal.
    m_pid = ::fork();
    if (m_pid == 0) {
      const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, 0);
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until the child has the port open, the check could not see it.
    WaitUntil([&] { return HoldsPort(port); }, std::chrono::seconds(2), std::chrono::milliseconds(10));
  }
  ~PortHolderProcess() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process this user may signal,
    // hence the guard. The waitpid reaps the child; without it a zombie would keep its /proc
    // entry.
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }

 private:
  bool HoldsPort(const std::string& port) const {
    // Both calls take the error code, so a child that has already gone gives false instead of an
    // exception: read_symlink then returns an empty path, which differs from the port. The kernel
    // shows the resolved path, so the port must be given as that path and not as a symlink to it.
    std::error_code error;
    return fs::exists("/proc/" + std::to_string(m_pid) + "/comm", error) &&
           fs::read_symlink("/proc/" + std::to_string(m_pid) + "/fd/0", error) == fs::path(port);
  }
  pid_t m_pid = -1;
};

class DoctorCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable by the unprivileged user of the rights case.
    fs::permissions(m_work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Names and values alternate line by line with CRLF ends. The port here differs from the one
    // each test passes, so a message that names the --port path shows that the command line won
    // over the file. The backup folder bak/ is what the first test later expects not to exist.
    std::ofstream(m_work / "fk.ini", std::ios::binary) << "$Path\r\nbak/\r\n$Port\r\n/dev/ttyUSB9\r\n$Name\r\nFK1\r\n";
  }

  fs::path WriteConf(const FtpServer& server, const std::string& password) {
    // Starts from the server's own settings for the upload account and replaces only the password,
    // so a refused login can have no other cause in the conf.
    ServerSettings settings = server.Settings("upload");
    settings.uploadPassword = password;
    const fs::path conf = m_work / "ferrowick.conf";
    std::ofstream(conf) << FtpServer::ConfigText(settings);
    // Owner-only rights matter: a conf that others can read earns a note of its own, which the
    // plain-output test provokes on purpose.
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
    return conf;
  }

  ProgramRun Run(std::vector<std::string> arguments, bool asUnprivileged = false) {
    // The program goes in front first and setpriv in front of that, which gives "setpriv ...
    // ferrowick doctor ...". Swapping the two inserts would hand the setpriv words to ferrowick as
    // arguments. Switching to nobody needs root, so callers ask for it only when the test runs as
    // root.
    arguments.insert(arguments.begin(), FW_FERROWICK);
    if (asUnprivileged) {
      arguments.insert(arguments.begin(),
                       {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    return RunProgram(arguments, {.workingDirectory = m_work, .environment = {{"FERROWICK_CONFIG", ""}}});
  }

  // Must stay declared before m_work: members are initialised in declaration order, and m_work
  // takes its path from this folder.
  ScratchFolder m_scratch{"fk-doctor"};
  const fs::path m_work = m_scratch.Path();
};

// Expects one complete JSON value per line. Any other line, a blank one included, makes parse
// throw, which is why callers with a table of cases wrap the call in ASSERT_NO_THROW. Empty output
// gives an empty vector.
std::vector<nlohmann::json> Events(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) events.push_back(nlohmann::json::parse(line));
  return events;
}

// The checks that keep Update and backup from running.
std::set<std::string> FailedChecks(const std::vector<nlohmann::json>& events) {
  std::set<std::string> failed;
  for (const auto& event : events) {
    // The order of the tests matters: on a const JSON object operator[] requires the key to exist,
    // and events of another kind, such as the closing result, carry no "needed". A check that is
    // not ok but not needed is a mere note and stays out of the set.
    if (event["event"] == "check" && !event["ok"].get<bool>() && event["needed"].get<bool>()) {
      failed.insert(event["check"].get<std::string>());
    }
  }
  return failed;
}

// Returns the first event of that check, or null if there is none. The pointer leads into the
// caller's vector, so the vector must be a named variable that outlives it; passing a temporary
// would leave it dangling.
const nlohmann::json* FindCheck(const std::vector<nlohmann::json>& events, const std::string& check) {
  for (const auto& event : events) {
    if (event["event"] == "check" && event["check"] == check) return &event;
  }
  return nullptr;
}

enum class PortSetup { kMissing, kSim, kSimWithoutRights, kSimHeldByAnother };
enum class ConfSetup { kGood, kMissing, kWrongPassword };

// One row of the table: how port and conf are prepared, then what the run must show. The set of
// failed checks is compared as a whole, so an extra failure breaks the case too, while the two
// text parts only have to occur somewhere in their line.
struct DoctorCase {
  const char* name;
  PortSetup port;
  ConfSetup conf;
  int exitCode;
  std::set<std::string> failed;  // the needed checks that fail
  std::string check;             // the line that names the cause
  std::string textPart;          // in that line's text; "{port}" "{conf}" "{user}" "{pid}" filled in
  std::string fixPart;           // in its fix
};

std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    // The search resumes behind the inserted value, so a value that contains its own key cannot
    // loop forever. With {pid} = 42, "sleep beenden (kill {pid})" becomes "sleep beenden (kill
    // 42)". Keys must not be empty.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

TEST_F(DoctorCommand, NamesTheCauseAndTheFix) {
  // Each port problem also fails "device", since the device cannot be asked without a usable port;
  // the check named next is the cause, not that consequence. The conf problems leave the port and
  // device checks passing, so only their own check is in the set.
  const DoctorCase cases[] = {
      {"missing port", PortSetup::kMissing, ConfSetup::kGood, 1, {"port", "device"}, "port",
       "Schnittstelle {port} (aus --port) gibt es nicht", "--port"},
      {"port without rights", PortSetup::kSimWithoutRights, ConfSetup::kGood, 1, {"port.access", "device"},
       "port.access", "Benutzer {user} darf {port} nicht lesen und schreiben", "ls -l {port}"},
      {"port held by another program", PortSetup::kSimHeldByAnother, ConfSetup::kGood, 1, {"port.holders", "device"},
       "port.holders", "{port} ist geöffnet von sleep (PID {pid})", "sleep beenden (kill {pid})"},
      {"missing conf", PortSetup::kSim, ConfSetup::kMissing, 1, {"conf"}, "conf", "{conf}",
       "ferrowick.conf.example"},
      {"login refused", PortSetup::kSim, ConfSetup::kWrongPassword, 1, {"login.upload"}, "login.upload",
       "Upload-Konto upload: Anmeldung abgelehnt", "upload_password in {conf}"},
      {"everything well", PortSetup::kSim, ConfSetup::kGood, 0, {}, "device",
       "Gerät 0A0B0C0D0E meldet sich: Firmware 261, 2 Module", ""},
  };
  FtpServerOptions options;
  options.accounts = {{"upload", kUploadPassword, true, {}, {}, {}}};
  // One server serves all the cases; a refused login comes from the conf the case writes, never
  // from a change to the server.
  auto server = FtpServer::Start(options);

  for (const DoctorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator for each case means a new pty, so rights taken away in one case do not carry
    // over into the next.
    std::unique_ptr<SimProcess> sim;
    std::string port = (m_work / "ttyNONE").string();
    if (c.port != PortSetup::kMissing) {
      sim = std::make_unique<SimProcess>(kDevice);
      port = sim->PortPath();
    }
    bool unprivileged = false;
    std::string user;
    if (c.port == PortSetup::kSimWithoutRights) {
      if (::geteuid() == 0) {
        // Root passes every permission check: run as nobody instead.
        unprivileged = true;
        user = "nobody";
      } else {
        // The pty belongs to this user, who takes the rights away.
        ::chmod(port.c_str(), 0);
        // A uid without a passwd entry, as can happen in a container, gives null here; the
        // expected text then uses the number.
        const struct passwd* account = ::getpwuid(::geteuid());
        user = account != nullptr ? account->pw_name : std::to_string(::geteuid());
      }
    }
    // Declared after sim so that it is destroyed first: the holder is killed before the simulator
    // goes away. It also has to live until the expectations below, which need its pid.
    std::unique_ptr<PortHolderProcess> holder;
    if (c.port == PortSetup::kSimHeldByAnother) holder = std::make_unique<PortHolderProcess>(port);

    fs::path conf = m_work / "ferrowick.conf";
    // The folder is shared by all cases, so the conf of the previous one must go. For the
    // missing-conf case the path stays set and is still passed, which makes the program report
    // exactly this path.
    fs::remove(conf);
    if (c.conf == ConfSetup::kGood) conf = WriteConf(*server, kUploadPassword);
    if (c.conf == ConfSetup::kWrongPassword) conf = WriteConf(*server, "wrong-secret");
    // The unprivileged run reads the conf too; it must fail on the port only.
    if (unprivileged && fs::exists(conf)) fs::permissions(conf, fs::perms::others_read, fs::perm_options::add);

    const ProgramRun run =
        Run({"doctor", "--json", "--port", port, "--server-config", conf.string()}, unprivileged);
    const std::map<std::string, std::string> values = {
        {"{port}", port},
        {"{conf}", conf.string()},
        {"{user}", user},
        {"{pid}", holder ? std::to_string(holder->pid()) : ""}};
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    std::vector<nlohmann::json> events;
    ASSERT_NO_THROW(events = Events(run.out)) << run.out;
    // front() and back() below are undefined on an empty vector. Being an ASSERT, a failure ends
    // the whole test, so the remaining cases do not run.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(JsonEventSchemaProblems(m_work, run.out), "") << run.out;
    EXPECT_EQ(events.front()["command"], "doctor");
    // Compares the whole object: a field added to or dropped from the closing event fails here, as
    // does an "ok" that disagrees with the exit code.
    EXPECT_EQ(events.back(), (nlohmann::json{{"event", "result"}, {"ok", c.exitCode == 0}, {"exit", c.exitCode}}));
    EXPECT_EQ(FailedChecks(events), c.failed) << run.out;
    const nlohmann::json* line = FindCheck(events, c.check);
    ASSERT_NE(line, nullptr) << run.out;
    EXPECT_NE((*line)["text"].get<std::string>().find(Filled(c.textPart, values)), std::string::npos) << line->dump();
    EXPECT_NE((*line)["fix"].get<std::string>().find(Filled(c.fixPart, values)), std::string::npos) << line->dump();
    // No password reaches the output, the device's included.
    for (const char* secret : {kUploadPassword, "wrong-secret", "010203040506"}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
    }
    // The doctor looks; it creates nothing.
    EXPECT_FALSE(fs::exists(m_work / "bak"));
  }
}

// A --port that names an ordinary file still gets the list of ports there
// are, the same list a missing port gets; and an fk.ini whose backup root is
// longer than 40 characters is no "ok": the backup would refuse it.
TEST_F(DoctorCommand, NamesThePortsThereAreAndAnOverlongBackupRoot) {
  // Overwrites the fixture's fk.ini. The root is 45 letters plus the slash, so 46 characters, the
  // number the message below has to name against the limit of 40.
  std::ofstream(m_work / "fk.ini", std::ios::binary)
      << "$Path\r\n" << std::string(45, 'r') << "/\r\n$Port\r\n/dev/ttyUSB9\r\n$Name\r\nFK1\r\n";
  const auto fixOf = [&](const std::string& port, const std::string& check) {
    const ProgramRun run = Run({"doctor", "--json", "--port", port});
    const auto events = Events(run.out);
    const nlohmann::json* line = FindCheck(events, check);
    // An ASSERT cannot be used in a lambda that returns a value, so a missing line is recorded
    // here and an empty string handed back; the ASSERTs on '(' below then stop the test. The fix
    // is returned as a copy because the events die with this call.
    EXPECT_NE(line, nullptr) << run.out;
    return line == nullptr ? std::string() : (*line)["fix"].get<std::string>();
  };
  const std::string missing = fixOf((m_work / "ttyNONE").string(), "port");
  const std::string notDevice = fixOf((m_work / "fk.ini").string(), "port.device");
  // Cuts out the list of ports, from the last opening bracket to the end. Without a bracket rfind
  // gives npos and substr throws, so both texts are checked for one before this is called.
  const auto listed = [](const std::string& fix) { return fix.substr(fix.rfind('(')); };
  ASSERT_NE(missing.rfind('('), std::string::npos) << missing;
  ASSERT_NE(notDevice.rfind('('), std::string::npos) << notDevice;
  EXPECT_EQ(listed(notDevice), listed(missing));

  const ProgramRun run = Run({"doctor", "--json", "--port", (m_work / "ttyNONE").string()});
  const auto events = Events(run.out);
  EXPECT_TRUE(FailedChecks(events).count("settings")) << run.out;
  const nlohmann::json* settings = FindCheck(events, "settings");
  ASSERT_NE(settings, nullptr) << run.out;
  EXPECT_NE((*settings)["text"].get<std::string>().find("46 Zeichen lang; erlaubt sind höchstens 40"), std::string::npos)
      << settings->dump();
}

// What a technician reads: the checks in order, one line each with its
// status word, the fix on the failing line, and the verdict at the end.
TEST_F(DoctorCommand, PlainOutputIsOneGermanLinePerCheckInOrder) {
  SimProcess sim(kDevice);
  FtpServerOptions options;
  options.accounts = {{"upload", kUploadPassword, true, {}, {}, {}}};
  auto server = FtpServer::Start(options);
  ServerSettings settings = server->Settings("upload");
  settings.uploadPassword = "wrong-secret";
  const fs::path conf = m_work / "site.conf";
  std::ofstream(conf) << FtpServer::ConfigText(settings);
  // Read permission for others is what triggers the note about passwords in the conf, expected
  // below beside the refused login.
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The fixture wrote an fk.ini; without it the doctor must announce the defaults and still not
  // create the file.
  fs::remove(m_work / "fk.ini");

  // Here the options come before the command word, while the other tests with a JSON run put them
  // after it, so both orders are exercised.
  const ProgramRun run = Run({"--port", sim.PortPath(), "--server-config", conf.string(), "doctor"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Gives the index of the first line containing the text, or -1. The type is signed so that -1
  // can stand for "not found".
  const auto indexOf = [&lines](const std::string& part) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
    }
    return -1L;
  };
  // Status words are padded to nine columns: "ok" with seven blanks, "Hinweis" with two, "FEHLER"
  // with three. The blanks are part of the searched text, so a change of the padding fails these
  // lookups.
  const long port = indexOf("ok       Schnittstelle " + sim.PortPath() + " (aus --port) vorhanden");
  const long latency = indexOf("Hinweis  niedrige Latenz vom Treiber abgelehnt");
  const long settingsFile = indexOf("ok       fk.ini fehlt und wird beim nächsten Start mit den Vorgaben angelegt");
  const long permissions =
      indexOf("Hinweis  " + conf.string() + " enthält Passwörter und ist für andere Benutzer lesbar – Abhilfe: chmod 600 " +
              conf.string());
  const long login = indexOf("FEHLER   Upload-Konto upload: Anmeldung abgelehnt");
  const long device = indexOf("ok       Gerät 0A0B0C0D0E meldet sich");
  // Presence has to be checked apart from the order: a missing port line would be -1 and would
  // still count as coming before the latency line.
  for (const long at : {port, latency, settingsFile, permissions, login, device}) EXPECT_GE(at, 0) << run.out;
  EXPECT_TRUE(port < latency && latency < settingsFile && settingsFile < permissions && permissions < login &&
              login < device)
      << run.out;
  EXPECT_NE(lines[static_cast<std::size_t>(login)].find("Abhilfe: upload_user und upload_password in " + conf.string()),
            std::string::npos);
  // The two notes above do not count as errors; only the refused login does, hence 1.
  EXPECT_EQ(lines.back(), "Nicht bereit für Update und Sicherung: 1 Fehler.");
  // The doctor only says what a start would do: no fk.ini appears.
  EXPECT_FALSE(fs::exists(m_work / "fk.ini"));
  EXPECT_EQ(run.out.find("wrong-secret"), std::string::npos);
}

// The technician compares key ids with the publisher's .pub files: each
// key of update_public_key is named, and so is each key of the list a
// rotation brought in; a damaged stored list is said, not passed over.
TEST_F(DoctorCommand, NamesEachPublisherKeyAndTheStoredKeyList) {
  FtpServerOptions options;
  options.accounts = {{"upload", kUploadPassword, true, {}, {}, {}}, {"programm", "pw-prog", false, {}, {}, {}}};
  auto server = FtpServer::Start(options);
  const fs::path conf = m_work / "ferrowick.conf";
  // Two keys separated by a blank form one update_public_key value. The ids expected below come in
  // this same order.
  std::ofstream(conf) << server->ConfigText("upload", "programm",
                                            "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3 "
                                            "RWRomS9eSEZ/p/+2VR6BLz4g9qkk2c/W8Le69HoD9LwrjhwlfyIKOC4s");
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path trust = m_work / "trust";
  fs::create_directories(trust);

  struct Case {
    const char* name;
    std::string storedList;  // empty: none stored
    std::string listText;    // part of the publisher-keylist line; empty: no such line
  };
  // The stored list is a version line followed by one key per line. The second case stores the
  // second key of the conf, so its id must also appear in the list's line; the third cuts that key
  // off after eight characters.
  const Case cases[] = {
      {"no rotation yet", "", ""},
      {"a list stored", "version:4\nRWRomS9eSEZ/p/+2VR6BLz4g9qkk2c/W8Le69HoD9LwrjhwlfyIKOC4s\n",
       "Schlüsselliste des Herausgebers Version 4 gespeichert (Schlüssel-IDs A77F46485E2F9968)"},
      {"a damaged list", "version:4\nRWRomS9e\n", "update-keys.txt ist beschädigt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trust folder outlives the case, so a list left by the previous one would otherwise be
    // reported again.
    fs::remove(trust / "update-keys.txt");
    if (!c.storedList.empty()) std::ofstream(trust / "update-keys.txt", std::ios::binary) << c.storedList;
    // Calls RunProgram directly because Run has no way to add FERROWICK_UPDATE_TRUST, which points
    // the program at the trust folder made above. The port does not exist, which shows that the
    // key checks are reported without a device.
    const ProgramRun run = RunProgram({FW_FERROWICK, "doctor", "--json", "--port", (m_work / "ttyNONE").string(),
                                       "--server-config", conf.string()},
                                      {.workingDirectory = m_work,
                                       .environment = {{"FERROWICK_CONFIG", ""}, {"FERROWICK_UPDATE_TRUST", trust.string()}}});
    std::vector<nlohmann::json> events;
    ASSERT_NO_THROW(events = Events(run.out)) << run.out;
    const nlohmann::json* keys = FindCheck(events, "publisher-key");
    ASSERT_NE(keys, nullptr) << run.out;
    EXPECT_EQ((*keys)["text"], "2 öffentliche Schlüssel des Herausgebers lesbar (Schlüssel-IDs E7620F1842B4E81F, "
                               "A77F46485E2F9968)");
    const nlohmann::json* list = FindCheck(events, "publisher-keylist");
    if (c.listText.empty()) {
      // With nothing stored the line must be absent altogether, so null is the expected result
      // here.
      EXPECT_EQ(list, nullptr) << run.out;
    } else {
      ASSERT_NE(list, nullptr) << run.out;
      EXPECT_NE((*list)["text"].get<std::string>().find(c.listText), std::string::npos) << list->dump();
    }
    EXPECT_EQ(JsonEventSchemaProblems(m_work, run.out), "") << run.out;
  }
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// On a terminal a failed check is red and a note yellow, so they stand out
// of a long list; NO_COLOR and a pipe get the same lines without colour.
TEST_F(DoctorCommand, FailuresAndNotesAreColouredOnlyOnATerminal) {
  SimProcess sim(kDevice);
  FtpServerOptions options;
  options.accounts = {{"upload", kUploadPassword, true, {}, {}, {}}};
  auto server = FtpServer::Start(options);
  ServerSettings settings = server->Settings("upload");
  settings.uploadPassword = "wrong-secret";
  const fs::path conf = m_work / "site.conf";
  std::ofstream(conf) << FtpServer::ConfigText(settings);
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  struct Case {
    const char* what;
    TerminalStreams terminal;
    const char* noColor;
    bool coloured;
  };
  // The three cases vary one thing at a time: a terminal, the same terminal with NO_COLOR set, and
  // no terminal at all. Colour is expected in the first alone.
  for (const Case& c : {Case{"a terminal", TerminalStreams::kBoth, "", true},
                        Case{"NO_COLOR", TerminalStreams::kBoth, "1", false},
                        Case{"a pipe", TerminalStreams::kNone, "", false}}) {
    SCOPED_TRACE(c.what);
    ProgramRunOptions run;
    run.workingDirectory = m_work;
    run.environment = {{"FERROWICK_CONFIG", ""}, {"NO_COLOR", c.noColor}};
    run.terminal = c.terminal;
    const ProgramRun doctor =
        RunProgram({FW_FERROWICK, "--port", sim.PortPath(), "--server-config", conf.string(), "doctor"}, run);
    EXPECT_EQ(doctor.exitCode, 1);
    // The text is taken from err for the terminal runs and from out for the pipe, so the
    // expectations below can be the same for all three.
    const std::string shown = c.terminal == TerminalStreams::kNone ? doctor.out : doctor.err;
    // Comparing the search result with c.coloured checks both directions: the colour must be there
    // on a terminal and absent elsewhere. The leading line break pins the escape code to the start
    // of the line, before the status word.
    EXPECT_EQ(shown.find("\n\033[31mFEHLER   Upload-Konto upload: Anmeldung abgelehnt") != std::string::npos,
              c.coloured)
        << shown;
    EXPECT_EQ(shown.find("\n\033[33mHinweis  " + conf.string() + " enthält Passwörter") != std::string::npos,
              c.coloured)
        << shown;
    // Catches any other escape sequence in the uncoloured runs, not just red and yellow.
    EXPECT_EQ(shown.find("\033[") != std::string::npos, c.coloured) << shown;
    // Needed because the uncoloured cases above look for absence and would pass on empty output;
    // this demands that the line itself is there.
    EXPECT_NE(shown.find("FEHLER   Upload-Konto upload: Anmeldung abgelehnt"), std::string::npos) << shown;
    // An ok line is never coloured.
    EXPECT_NE(shown.find("ok       Schnittstelle " + sim.PortPath()), std::string::npos) << shown;
    for (const char* colour : {"\033[31m", "\033[33m"}) {
      EXPECT_EQ(shown.find(std::string(colour) + "ok "), std::string::npos) << shown;
    }
  }
}

// Without ferrowick.conf the doctor names the example to start from once,
// with the path where it lies.
TEST_F(DoctorCommand, AMissingConfNamesTheExampleOnceWithItsPath) {
  // No --server-config is given and the fixture writes no conf, so the doctor finds none to read.
  const ProgramRun run = Run({"doctor", "--json", "--port", (m_work / "ttyNONE").string()});
  const nlohmann::json* line = nullptr;
  const auto events = Events(run.out);
  for (const nlohmann::json& event : events) {
    // value() with a default also copes with events that have no "check" field. The pointer leads
    // into events, which is why that is a named variable.
    if (event.value("check", "") == "conf") line = &event;
  }
  ASSERT_NE(line, nullptr) << run.out;
  // Text and fix are joined so that "once" covers both together: an example named in each of them
  // would count as twice.
  const std::string both = (*line)["text"].get<std::string>() + " " + (*line)["fix"].get<std::string>();
  const auto first = both.find("ferrowick.conf.example");
  ASSERT_NE(first, std::string::npos) << both;
  EXPECT_EQ(both.find("ferrowick.conf.example", first + 1), std::string::npos) << both;
  const std::string fix = (*line)["fix"];
  const auto path = fix.find("Vorlage: /");
  ASSERT_NE(path, std::string::npos) << fix;
  // "Vorlage: " is nine characters, so path + 9 lands on the slash that starts the path. The
  // comparison runs to the end of the fix, so nothing may follow the path.
  EXPECT_EQ(fix.substr(path + 9), std::string(FERROWICK_TEST_DOC_DIR) + "/ferrowick.conf.example");
}

}  // namespace
}  // namespace fw::test
