// The Windows program's dialog under Wine, driven from outside like a user:
// ferrowick.exe runs with no command in a Wine prefix whose COM port leads to
// fk-sim on a pseudo-terminal, and dialog_driver.exe (a Windows program in
// the same prefix and X display) drops a file on the window, answers the
// message boxes and reads the controls. What counts is what fk-sim received.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/feedback.h"
#include "core/messages.h"
#include "tests/support/program_run.h"
#include "tests/support/ftp_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_site.h"

namespace fw::test {
namespace {

const std::filesystem::path kProgram = FW_WINDOWS_EXE;
const std::filesystem::path kConsoleProgram = std::filesystem::path(FW_WINDOWS_EXE).replace_extension(".com");
const std::filesystem::path kDriver = FW_DIALOG_DRIVER;
const std::string kWinePrefix = FW_WINEPREFIX;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A Windows console stream ends its lines with CR LF.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& lead) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (line.rfind(lead, 0) == 0) found.push_back(line);
  }
  return found;
}

// The prefix's %APPDATA%\ferrowick, where the settings form saves: Wine
// gives every program the prefix's own user folder, whatever the
// environment says.
std::filesystem::path PrefixAppDataFolder() {
  const passwd* user = ::getpwuid(::getuid());
  return std::filesystem::path(kWinePrefix) / "drive_c" / "users" / (user != nullptr ? user->pw_name : "root") /
         "AppData" / "Roaming" / "ferrowick";
}

// Without a ferrowick.conf the dialog offers the settings form on start.
enum class FirstStart {
  kCancelTheForm,  // Abbrechen, as a technician without the server's data does
  kLeaveTheForm,   // the usual search (nothing found); the test fills the form
};

// A working folder with fk.ini naming the mapped COM port, the COM link in
// the prefix, and ferrowick.exe running there with no command until Close().
class DialogUnderWine {
 public:
  // `serverConf`: the text of a ferrowick.conf for the run; empty: none.
  // `program`: what the technician starts, ferrowick.exe or ferrowick.com.
  explicit DialogUnderWine(const SimProcess& sim, const std::string& serverConf = {},
                           const std::filesystem::path& program = kProgram,
                           FirstStart firstStart = FirstStart::kCancelTheForm) {
    m_folder = std::filesystem::temp_directory_path() /
               ("fw-windlg-" + std::to_string(::getpid()) + "-" + std::to_string(++s_runs));
    std::filesystem::create_directories(m_folder);
    // A COM number of this run alone, so that tests in parallel keep apart.
    m_comName = "COM" + std::to_string(60 + (::getpid() + s_runs) % 35);
    m_comLink = std::filesystem::path(kWinePrefix) / "dosdevices" / Lower(m_comName);
    std::filesystem::remove(m_comLink);
    std::filesystem::create_symlink(sim.PortPath(), m_comLink);
    // The root as the old program wrote it, in code page 1252, with the
    // umlaut a German technician's folder has.
    std::ofstream(m_folder / "fk.ini", std::ios::binary)
        << "$Path\r\nB\xe4" "ckerei/\r\n$Port\r\n" << m_comName << "\r\n$Name\r\nFK1\r\n";

    // The run's service history stays in this run's folder, not in the
    // prefix's user folder that the tests beside it share.
    std::string history = "Z:" + (m_folder / "history.jsonl").string();
    std::replace(history.begin(), history.end(), '/', '\\');

    std::string conf = (m_folder / "none.conf").string();
    if (!serverConf.empty()) {
      std::ofstream(m_folder / "ferrowick.conf") << serverConf;
      conf = "Z:" + (m_folder / "ferrowick.conf").string();
      std::replace(conf.begin(), conf.end(), '/', '\\');
    }

    m_pid = ::fork();
    if (m_pid == 0) {
      (void)::chdir(m_folder.c_str());
      ::setenv("WINEPREFIX", kWinePrefix.c_str(), 1);
      ::setenv("WINEDEBUG", "-all", 1);
      // No ferrowick.conf of the machine's user: the test's own, or none.
      if (serverConf.empty() && firstStart == FirstStart::kLeaveTheForm) {
        ::unsetenv("FERROWICK_CONFIG");
      } else {
        ::setenv("FERROWICK_CONFIG", conf.c_str(), 1);
      }
      ::setenv("FERROWICK_HISTORY", history.c_str(), 1);
      // Nor the prefix's outbox, which the tests beside this one share.
      ::setenv("FERROWICK_OUTBOX", (history.substr(0, history.rfind('\\') + 1) + "outbox").c_str(), 1);
      // The dialog prints nothing; a desktop process it may start keeps
      // whatever output it inherits.
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      ::execlp("wine", "wine", program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (serverConf.empty() && firstStart == FirstStart::kCancelTheForm) {
      // Nothing is written, and the dialog goes on without server settings.
      const ProgramRun cancelled = Drive({"form", "cancel"});
      EXPECT_EQ(cancelled.exitCode, 0) << cancelled.out << cancelled.err;
      EXPECT_NE(cancelled.out.find("form closed"), std::string::npos) << cancelled.out;
    }
  }

  ~DialogUnderWine() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    std::filesystem::remove(m_comLink);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  const std::filesystem::path& Folder() const { return m_folder; }
  // The working folder as the programs under Wine name it.
  std::string WindowsFolder() const {
    std::string path = "Z:" + m_folder.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  const std::string& ComName() const { return m_comName; }

  ProgramRun Drive(const std::vector<std::string>& arguments) const {
    // RunProgram does not search PATH.
    std::vector<std::string> argv{"/usr/bin/wine", kDriver.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRunOptions options;
    options.workingDirectory = m_folder;
    options.environment = {{"WINEPREFIX", kWinePrefix}, {"WINEDEBUG", "-all"}};
    return RunProgram(argv, options);
  }

  // Closes the dialog as the close box does and returns the program's exit status.
  int Close() {
    const ProgramRun closed = Drive({"close"});
    EXPECT_EQ(closed.exitCode, 0) << closed.out << closed.err;
    if (m_pid < 0) return closed.exitCode;
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The exit status of what was started, once it has ended by itself
  // within `limit`; nullopt while it still runs then. A bound, not a
  // measurement: a starter that waits for the dialog never ends.
  std::optional<int> EndedWithin(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  static inline int s_runs = 0;
  std::filesystem::path m_folder;
  std::string m_comName;
  std::filesystem::path m_comLink;
  pid_t m_pid = -1;
};

// One Wine session for the whole program, started before any test with its
// output on /dev/null. Otherwise the first wine of a test may start the
// session itself, and the long-lived processes a session starts (wineserver,
// services, the desktop) inherit that run's output pipes, so that reading
// them to their end waits as long as the session lives.
class WineSession final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string prefix = "WINEPREFIX='" + kWinePrefix + "' WINEDEBUG=-all ";
    // A session left over from an interrupted run holds someone's pipes.
    (void)std::system((prefix + "wineserver -k >/dev/null 2>&1").c_str());
    ASSERT_EQ(std::system((prefix + "wineserver -p >/dev/null 2>&1 && " + prefix +
                           "wine wineboot >/dev/null 2>&1 </dev/null").c_str()),
              0);
  }
  void TearDown() override {
    (void)std::system(("WINEPREFIX='" + kWinePrefix + "' wineserver -k >/dev/null 2>&1").c_str());
  }
};

const auto* const kWineSession = ::testing::AddGlobalTestEnvironment(new WineSession);

nlohmann::json Device(const char* extra = "") {
  return nlohmann::json::parse(std::string(R"({"identity": {"device_number": "12 34 56 78 9A", "module_count": 3})") +
                               extra + "}");
}

}  // namespace

// The window the program shows is template 102: every control with its id,
// class and text, the service controls hidden, the port from fk.ini in the
// port box.
TEST(DialogUnderWineTest, ShowsTheTemplateWithTheSettings) {
  SimProcess sim(Device());
  DialogUnderWine dialog(sim);
  const ProgramRun inspected = dialog.Drive({"inspect"});
  ASSERT_EQ(inspected.exitCode, 0) << inspected.out << inspected.err;

  struct Expected {
    std::string lead;  // "control ID CLASS visible|hidden"
    std::string text;
  };
  const Expected table[] = {
      {"control 1002 msctls_progress32 visible", "\"\""},
      {"control 1009 ComboBox visible", "\"" + dialog.ComName() + "\""},
      {"control 1010 Button visible", "\"EEP BACKUP\""},
      {"control 1012 Edit visible", "\"Bäckerei/FK1\""},
      {"control -1 Button visible", "\"Datensicherung\""},
      {"control 1014 Button visible", "\"Daten uploaden\""},
      {"control 1020 Button hidden", "\"alles Droppen\""},
      {"control 1027 Button hidden", "\"Drop prüfen\""},
      {"control 1003 Button hidden", "\"Button2\""},
      {"control 1021 Button hidden", "\"Aufräumen\""},
      {"control 1000 Button hidden", "\"Update ZR\""},
      {"control 1025 Button visible", "\"Update\""},
      {"control 1015 Button hidden", "\"EEP-löschen\""},
      {"control 1026 Button visible", "\"löschen im FK\""},
  };
  const std::vector<std::string> controls = LinesStartingWith(inspected.out, "control ");
  ASSERT_EQ(controls.size(), std::size(table)) << inspected.out;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(controls[i]);
    EXPECT_EQ(controls[i].rfind(table[i].lead + " enabled ", 0), 0u);
    EXPECT_EQ(controls[i].substr(controls[i].size() - table[i].text.size()), table[i].text);
  }
  EXPECT_EQ(LinesStartingWith(inspected.out, "dialog ").size(), 1u);
  EXPECT_NE(inspected.out.find("\"Ferrowick-Updater V3.10 CR \""), std::string::npos);
  EXPECT_EQ(dialog.Close(), 0);
}

// "ferrowick" typed in a console without a command: ferrowick.com starts
// the dialog apart from that console and ends at once with status 0, so
// that closing the console cannot end the dialog. The dialog stays up
// after its starter has gone and still answers.
TEST(DialogUnderWineTest, ConsoleProgramWithoutACommandLeavesTheDialogToItself) {
  SimProcess sim(Device());
  DialogUnderWine dialog(sim, {}, kConsoleProgram);
  const std::optional<int> started = dialog.EndedWithin(std::chrono::seconds(60));
  ASSERT_TRUE(started.has_value()) << "ferrowick.com still waits for the dialog";
  EXPECT_EQ(*started, 0);

  const ProgramRun inspected = dialog.Drive({"inspect"});
  ASSERT_EQ(inspected.exitCode, 0) << inspected.out << inspected.err;
  EXPECT_EQ(LinesStartingWith(inspected.out, "dialog ").size(), 1u) << inspected.out;
  // The port from fk.ini in the working folder: the dialog runs where the
  // console was, with the technician's settings.
  EXPECT_EQ(LinesStartingWith(inspected.out, "control 1009 ComboBox visible enabled ").size(), 1u) << inspected.out;
  EXPECT_NE(inspected.out.find("\"" + dialog.ComName() + "\""), std::string::npos) << inspected.out;
  EXPECT_EQ(dialog.Close(), 0);
}

struct BarState {
  long maximum = 0;
  long position = 0;
};

std::vector<BarState> BarStates(const std::string& driverOutput) {
  std::vector<BarState> states;
  for (const std::string& line : LinesStartingWith(driverOutput, "progress ")) {
    std::istringstream numbers(line.substr(9));
    BarState state;
    numbers >> state.maximum >> state.position;
    states.push_back(state);
  }
  return states;
}

// A file dropped on the window is written into the device under the next
// module number; no box interrupts, and the bar moves forward on the way.
TEST(DialogUnderWineTest, DroppedFileReachesTheDevice) {
  // At the real line speed the write lasts a few seconds, long enough for
  // the driver to watch the bar move.
  SimProcessOptions paced;
  paced.extraArguments = {"--pace-baud", "57600"};
  SimProcess sim(Device(), paced);
  DialogUnderWine dialog(sim);
  // Under the 8191 bytes a bin file may hold as a memory module.
  const std::string data(8000, '\x2A');
  std::ofstream(dialog.Folder() / "3_Config.bin", std::ios::binary) << data;

  const ProgramRun dropped = dialog.Drive({"drop", "3_Config.bin"});
  ASSERT_EQ(dropped.exitCode, 0) << dropped.out << dropped.err;
  EXPECT_EQ(LinesStartingWith(dropped.out, "box ").size(), 0u) << dropped.out;
  const std::vector<BarState> bar = BarStates(dropped.out);
  const bool movedHalfway = std::any_of(bar.begin(), bar.end(), [](const BarState& state) {
    return state.position > 0 && state.position < state.maximum;
  });
  EXPECT_TRUE(movedHalfway) << dropped.out;
  for (std::size_t i = 1; i < bar.size(); ++i) {
    if (bar[i].maximum == bar[i - 1].maximum && bar[i].position != 0) {
      EXPECT_GE(bar[i].position, bar[i - 1].position) << dropped.out;
    }
  }

  ASSERT_TRUE(sim.WaitForCommand("write-image"));
  const std::vector<SimStoredImage> images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  // The 16-byte header names the module, then the file's bytes follow.
  const std::string image(images[0].image.begin(), images[0].image.end());
  ASSERT_EQ(image.size(), 16 + data.size());
  EXPECT_EQ(image.substr(1, 6), "Config");
  EXPECT_EQ(image.substr(16), data);
  EXPECT_EQ(dialog.Close(), 0);
}

// A device that refuses the image: the failure stands in a box until it is
// confirmed, and nothing is stored.
TEST(DialogUnderWineTest, RefusedImageIsReportedInABox) {
  SimProcess sim(Device(R"(, "image_write": {"header_answer": "0x00"})"));
  DialogUnderWine dialog(sim);
  std::ofstream(dialog.Folder() / "3_Config.bin", std::ios::binary) << std::string(100, '\x2A');

  const ProgramRun dropped = dialog.Drive({"drop", "3_Config.bin"});
  ASSERT_EQ(dropped.exitCode, 0) << dropped.out << dropped.err;
  const std::vector<std::string> boxes = LinesStartingWith(dropped.out, "box ");
  ASSERT_GE(boxes.size(), 1u) << dropped.out;
  EXPECT_NE(boxes[0].find("[OK]"), std::string::npos) << boxes[0];
  EXPECT_EQ(LinesStartingWith(dropped.out, "answered OK").size(), boxes.size());
  EXPECT_TRUE(sim.StoredImages().empty());
  EXPECT_EQ(dialog.Close(), 0);
}

// The close box during the write asks "Vorgang abbrechen?" with the
// catalogue's buttons; "Ja" stops the write and the dialog stays open.
TEST(DialogUnderWineTest, CloseDuringTheWriteAsksAndStops) {
  SimProcess sim(Device(R"(, "faults": [{"command": "write-image", "action": "block_silent", "block": 1}])"));
  DialogUnderWine dialog(sim);
  std::ofstream(dialog.Folder() / "3_Config.bin", std::ios::binary) << std::string(100, '\x2A');

  const std::string yes(messages::kAnswerYes);
  const ProgramRun dropped = dialog.Drive({"drop", "3_Config.bin", "--ask-stop", "--stop-answer", yes});
  ASSERT_EQ(dropped.exitCode, 0) << dropped.out << dropped.err;
  const std::vector<std::string> boxes = LinesStartingWith(dropped.out, "box ");
  ASSERT_GE(boxes.size(), 1u) << dropped.out;
  EXPECT_NE(boxes[0].find("\"" + std::string(messages::kCancelQuestion) + "\" [" + yes + "," +
                          std::string(messages::kAnswerNo) + "]"),
            std::string::npos)
      << boxes[0];
  EXPECT_TRUE(sim.StoredImages().empty());
  // Closed only now, by the second close: the first one asked instead.
  EXPECT_EQ(dialog.Close(), 0);
}

// "EEP BACKUP" while the server hangs: the Windows dialog shows the old box,
// asks whether to back up without the server, and on "Ja" reads every module
// into the outbox and counts it in its title bar.
TEST(DialogUnderWineTest, BackupWithoutServerAsksAndQueuesOnJa) {
  FtpServerOptions options;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  auto server = FtpServer::Start(std::move(options));
  ServerSettings settings = server->Settings(kUploadUser);
  settings.timeouts.connect = std::chrono::seconds(1);
  SimProcess sim(nlohmann::json::parse(R"({
      "identity": {"device_number": "12 34 56 78 9A", "firmware_version": 262},
      "log": {"lines": ["2026-01-12 06:00:00 Start"]},
      "modules": [{"name": "Config", "data": {"size": 64}}, {"name": "Zaehler", "data": {"size": 300}}]
    })"));
  DialogUnderWine dialog(sim, FtpServer::ConfigText(settings));
  server->Pause();
  const ProgramRun driven = dialog.Drive({"backup", "--answer", std::string(messages::kAnswerYes)});
  server->Resume();
  EXPECT_EQ(driven.exitCode, 0) << driven.out << driven.err;

  const std::vector<std::string> boxes = LinesStartingWith(driven.out, "box ");
  ASSERT_EQ(boxes.size(), 3u) << driven.out;
  EXPECT_NE(boxes[0].find("keine Internetverbindung!"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[1].find(std::string(messages::kOfflineBackupQuestion)), std::string::npos) << boxes[1];
  EXPECT_NE(boxes[1].find("[Ja,Nein]"), std::string::npos) << boxes[1];
  EXPECT_NE(boxes[2].find("\"FERTIG !\\n"), std::string::npos) << boxes[2];
  EXPECT_NE(boxes[2].find(messages::OutboxWaitingText(1)), std::string::npos) << boxes[2];
  EXPECT_NE(driven.out.find("answered Ja"), std::string::npos) << driven.out;
  EXPECT_TRUE(sim.WaitForCommand("end-0xA0"));
  const auto commands = sim.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("module")), 2);

  // One item waits, and the title bar says so.
  std::size_t items = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dialog.Folder() / "outbox")) {
    if (entry.is_directory() && entry.path().filename().string().front() != '.') ++items;
  }
  EXPECT_EQ(items, 1u);
  const ProgramRun inspected = dialog.Drive({"inspect"});
  EXPECT_NE(inspected.out.find(messages::OutboxTitle("Ferrowick-Updater V3.10 CR ", 1)), std::string::npos)
      << inspected.out;
  EXPECT_FALSE(std::filesystem::exists(server->Home(kUploadUser) / "123456789A"));
  EXPECT_EQ(dialog.Close(), 0);
}

// "Ja" during a large module: the module is read to its end first. The
// caption says so ("Wird angehalten, sobald Modul 2 gelesen ist …") until
// the operation has ended, and a second close shows the same in a box
// instead of doing nothing.
TEST(DialogUnderWineTest, StopDuringAModuleSaysWhatItWaitsFor) {
  FtpServerOptions options;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  auto server = FtpServer::Start(std::move(options));
  ServerSettings settings = server->Settings(kUploadUser);
  settings.timeouts.connect = std::chrono::seconds(1);
  // 8000 bytes at 19 200 baud: about four seconds for module 2.
  SimProcessOptions paced;
  paced.extraArguments = {"--pace-baud", "19200"};
  SimProcess sim(nlohmann::json::parse(R"({
      "identity": {"device_number": "12 34 56 78 9A", "firmware_version": 262},
      "log": {"lines": ["2026-01-12 06:00:00 Start"]},
      "modules": [{"name": "Config", "data": {"size": 64}}, {"name": "Zaehler", "data": {"size": 8000}}]
    })"),
                 paced);
  DialogUnderWine dialog(sim, FtpServer::ConfigText(settings));
  server->Pause();
  const std::string yes(messages::kAnswerYes);
  const ProgramRun driven = dialog.Drive({"backup", "--answer", yes, "--stop-above-range", "4096", "--stop-twice"});
  server->Resume();
  ASSERT_EQ(driven.exitCode, 0) << driven.out << driven.err;

  const std::string pending = messages::StopPending(kStageModuleRead, 2);
  const std::vector<std::string> captions = LinesStartingWith(driven.out, "caption ");
  const auto withPending = std::find_if(captions.begin(), captions.end(), [&pending](const std::string& line) {
    return line.find(messages::StopPendingTitle("Ferrowick-Updater V3.10 CR ", pending)) != std::string::npos;
  });
  EXPECT_NE(withPending, captions.end()) << driven.out;
  const std::vector<std::string> boxes = LinesStartingWith(driven.out, "box ");
  const auto question = std::find_if(boxes.begin(), boxes.end(), [](const std::string& line) {
    return line.find("\"" + std::string(messages::kCancelQuestion) + "\"") != std::string::npos;
  });
  ASSERT_NE(question, boxes.end()) << driven.out;
  ASSERT_NE(question + 1, boxes.end()) << driven.out;
  EXPECT_NE(question[1].find("\"" + pending + "\" [OK]"), std::string::npos) << question[1];
  EXPECT_TRUE(sim.WaitForCommand("end-0xA0"));
  // The title is the dialog's own again, with the outbox count at most.
  const ProgramRun inspected = dialog.Drive({"inspect"});
  EXPECT_EQ(inspected.out.find("Wird angehalten"), std::string::npos) << inspected.out;
  EXPECT_EQ(dialog.Close(), 0);
}

}  // namespace fw::test

namespace fw::test {

// A first start: no ferrowick.conf anywhere, so the form stands over the
// dialog. A host of blanks only is refused in the form's status line and
// nothing is written; the filled form writes %APPDATA%\ferrowick\ferrowick.conf
// for its user alone, and the console program then reads it: server-check
// logs in, doctor finds the file private.
TEST(DialogUnderWineTest, FirstStartFormWritesThePrivateConfThatIsThenUsed) {
  FtpServerOptions options;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  auto server = FtpServer::Start(std::move(options));
  const ServerSettings site = server->Settings(kUploadUser);
  const std::filesystem::path appData = PrefixAppDataFolder();
  const std::filesystem::path conf = appData / "ferrowick.conf";
  std::filesystem::remove_all(appData);

  SimProcess sim(Device());
  DialogUnderWine dialog(sim, {}, kProgram, FirstStart::kLeaveTheForm);
  const std::vector<std::string> account = {"--field", "1101", std::to_string(site.port),
                                            "--field", "1104", kUploadUser,
                                            "--field", "1105", kUploadPassword};
  std::vector<std::string> refused = {"form", "--field", "1100", "   "};
  refused.insert(refused.end(), account.begin(), account.end());
  refused.push_back("save");
  const ProgramRun refusedRun = dialog.Drive(refused);
  ASSERT_EQ(refusedRun.exitCode, 0) << refusedRun.out << refusedRun.err;
  EXPECT_NE(refusedRun.out.find("status \"" + std::string(messages::kServerFormHostMissing) + "\""),
            std::string::npos)
      << refusedRun.out;
  EXPECT_NE(refusedRun.out.find("form open"), std::string::npos) << refusedRun.out;
  EXPECT_FALSE(std::filesystem::exists(appData)) << "the refused form wrote " << appData;

  // The password fields show dots, the name fields the text.
  for (const std::pair<std::string, bool>& field :
       {std::pair<std::string, bool>{"1104", false}, {"1105", true}, {"1107", true}}) {
    const std::vector<std::string> lines = LinesStartingWith(refusedRun.out, "control " + field.first + " Edit ");
    ASSERT_EQ(lines.size(), 1u) << refusedRun.out;
    std::istringstream words(lines[0]);
    std::string word;
    long style = 0;
    for (int i = 0; i < 6 && words >> word; ++i) {
      if (i == 5) style = std::stol(word);
    }
    EXPECT_EQ((style & 0x20 /* ES_PASSWORD */) != 0, field.second) << lines[0];
  }

  std::vector<std::string> filled = {"form", "--field", "1100", site.host};
  filled.insert(filled.end(), account.begin(), account.end());
  filled.push_back("save");
  const ProgramRun saved = dialog.Drive(filled);
  ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
  EXPECT_NE(saved.out.find("status \"\""), std::string::npos) << saved.out;
  EXPECT_NE(saved.out.find("form closed"), std::string::npos) << saved.out;
  EXPECT_EQ(dialog.Close(), 0);

  ASSERT_TRUE(std::filesystem::exists(conf));
  std::ifstream in(conf, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& line :
       {"host = " + site.host, "port = " + std::to_string(site.port), std::string("tls = off"),
        "upload_user = " + std::string(kUploadUser), "upload_password = " + std::string(kUploadPassword)}) {
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
  }
  EXPECT_EQ(text.find("update_user"), std::string::npos) << text;
  // Wine mirrors the list in the file's mode: nothing for others (no
  // Everyone). Its mapping gives the Unix group read bits for any list
  // with the owner's entry, so the list itself is judged by doctor below.
  const auto perms = std::filesystem::status(conf).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);

  ProgramRunOptions run;
  run.workingDirectory = dialog.Folder();
  run.environment = {{"WINEPREFIX", kWinePrefix},
                     {"WINEDEBUG", "-all"},
                     {"DISPLAY", ""},
                     {"FERROWICK_CONFIG", ""},
                     {"FERROWICK_HISTORY", dialog.WindowsFolder() + "\\history.jsonl"},
                     {"FERROWICK_OUTBOX", dialog.WindowsFolder() + "\\outbox"}};
  const ProgramRun checked = RunProgram({"/usr/bin/wine", kConsoleProgram.string(), "server-check"}, run);
  const ProgramRun doctor =
      RunProgram({"/usr/bin/wine", kConsoleProgram.string(), "--port", "COM254", "doctor", "--json"}, run);
  std::filesystem::remove_all(appData);
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  std::optional<nlohmann::json> permissions;
  for (const std::string& line : Lines(doctor.out)) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("check", "") == "conf.permissions") permissions = event;
  }
  ASSERT_TRUE(permissions.has_value()) << doctor.out << doctor.err;
  EXPECT_EQ(permissions->at("ok"), true) << permissions->dump();
  EXPECT_NE(permissions->at("text").get<std::string>().find("ist nur für den Eigentümer"), std::string::npos)
      << permissions->dump();
}

}  // namespace fw::test
