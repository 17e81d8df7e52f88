// The Windows program under Wine, end to end: ferrowick.exe talks to fk-sim
// through a COM port that the Wine prefix maps to fk-sim's pseudo-terminal
// (a comN link in the prefix's dosdevices folder), and to the real test FTP
// server on loopback. What counts is what reached the device, the disk and
// the server, and what the program file is afterwards. Commands run through
// ferrowick.com, as a technician types them.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/minisign_keys.h"
#include "tests/windows/wine_program.h"

namespace fw::test {
namespace {

// The subsystem field of a PE file's optional header: 2 a GUI program, 3 a
// console program.
int PeSubsystem(const std::filesystem::path& file) {
  const std::string bytes = ReadWholeFile(file);
  const auto number = [&bytes](std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(offset + i))) << (8 * i);
    return value;
  };
  const std::size_t peHeader = number(0x3C, 4);
  if (bytes.substr(0, 2) != "MZ" || bytes.substr(peHeader, 4) != std::string("PE\0\0", 4)) return -1;
  // Signature (4), file header (20), then the optional header, whose
  // subsystem field sits at offset 68 in both PE32 and PE32+.
  return static_cast<int>(number(peHeader + 24 + 68, 2));
}

// A program under Wine on a pseudo-terminal of its own: Wine makes that
// terminal the program's console, and a Ctrl-C typed there is the console's
// Ctrl-C, as a technician presses it in cmd.exe.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& argv, const std::filesystem::path& folder,
              const std::vector<std::pair<std::string, std::string>>& environment) {
    m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> arguments;
      for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
      arguments.push_back(nullptr);
      ::execv(arguments[0], arguments.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    if (m_pid > 0 && m_status < 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) ::close(m_master);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  void Type(char key) { EXPECT_EQ(::write(m_master, &key, 1), 1); }

  // The exit status, once the program has ended (-1 when it has not within
  // `limit`); the terminal's output is collected meanwhile.
  int Wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_status < 0 && std::chrono::steady_clock::now() < end) {
      Drain(100);
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    Drain(0);
    return m_status;
  }

  // What the console showed, without the terminal's control sequences;
  // Wine's console moves the cursor forward instead of writing blanks.
  std::string Text() const {
    std::string text;
    for (std::size_t i = 0; i < m_output.size(); ++i) {
      if (m_output[i] == '\x1b' && i + 1 < m_output.size() && m_output[i + 1] == '[') {
        const std::size_t start = i + 2;
        i = start;
        while (i < m_output.size() && !(m_output[i] >= '@' && m_output[i] <= '~')) ++i;
        if (i < m_output.size() && m_output[i] == 'C') {
          const std::string count = m_output.substr(start, i - start);
          text.append(count.empty() ? 1 : static_cast<std::size_t>(std::atoi(count.c_str())), ' ');
        }
        continue;
      }
      if (m_output[i] != '\r') text += m_output[i];
    }
    return text;
  }

 private:
  void Drain(int waitMs) {
    pollfd ready{m_master, POLLIN, 0};
    while (::poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLIN) != 0) {
      char chunk[4096];
      const ssize_t got = ::read(m_master, chunk, sizeof chunk);
      if (got <= 0) break;
      m_output.append(chunk, static_cast<std::size_t>(got));
      waitMs = 0;
    }
  }

  pid_t m_pid = -1;
  int m_master = -1;
  int m_status = -1;
  std::string m_output;
};

TEST_F(WindowsProgram, VersionNamesTheBuild) {
  const ProgramRun run = Run(kConsoleProgram, {"--version"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("(build " + std::to_string(FERROWICK_PROGRAM_BUILD) + ")"), std::string::npos) << run.out;
}

TEST_F(WindowsProgram, IdentifyThroughTheMappedComPort) {
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}})));
  MapPortTo(sim);
  const ProgramRun run = Run(kConsoleProgram, {"--port", m_comName, "identify", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The events of --json; the last line carries what identify found.
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_GE(lines.size(), 2U) << run.out;
  EXPECT_EQ(nlohmann::json::parse(lines.front()).at("event"), "start");
  const auto reply = nlohmann::json::parse(lines.back());
  EXPECT_EQ(reply.at("event"), "result");
  EXPECT_EQ(reply.at("folder"), kDeviceFolder);
  EXPECT_EQ(reply.at("firmware"), 262);
  EXPECT_EQ(reply.at("modules"), 1);
  EXPECT_EQ(run.out.find(kDevicePassword), std::string::npos);
  sim.Stop();
  ASSERT_FALSE(sim.Commands().empty());
  EXPECT_EQ(sim.Commands().front(), "identify");
  // Every command went out five times, as on a real line.
  EXPECT_EQ(sim.CommandByteCount(0x30), 5);
}

// The old program's message, and the reason in German from Windows' own error.
TEST_F(WindowsProgram, PortsThatDoNotOpenAreReportedWithTheReason) {
  struct Case {
    std::string port;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"COM254", "COM254 kann nicht geöffnet werden: keine solche Schnittstelle"},
      {"COM7X", "COM7X kann nicht geöffnet werden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const ProgramRun run = Run(kConsoleProgram, {"--port", c.port, "identify"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("Unable to open the port"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST_F(WindowsProgram, PortsListsTheMappedPort) {
  SimProcess sim(DeviceConfig());
  MapPortTo(sim);
  const ProgramRun run = Run(kConsoleProgram, {"ports"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> listed;
  for (const std::string& line : OutputLines(run.out)) listed.insert(line.substr(0, line.find(' ')));
  EXPECT_TRUE(listed.contains(m_comName)) << run.out;
  // Listing opens nothing for long: the port is free again at once.
  const ProgramRun identify = Run(kConsoleProgram, {"--port", m_comName, "identify"});
  EXPECT_EQ(identify.exitCode, 0) << identify.err;
}

TEST_F(WindowsProgram, FirstStartWritesTheWindowsDefaults) {
  // A port that is not there: the settings are read (and made) before the
  // open fails, and nothing waits on a line.
  const ProgramRun run = Run(kConsoleProgram, {"--port", "COM254", "identify"});
  EXPECT_NE(run.exitCode, 0);
  ASSERT_TRUE(std::filesystem::exists(m_work / "fk.ini")) << run.err;
  EXPECT_EQ(ReadWholeFile(m_work / "fk.ini"), std::string("$Path\r\nC:\\bak\\\r\n$Port\r\nCOM1\r\n$Name\r\nFK1\r\n"));
  EXPECT_EQ(ReadWholeFile(m_work / "fk.ini").size(), 41u);
}

TEST_F(WindowsProgram, BackupStoresEveryModuleOnDiskAndOnTheServer) {
  StartServer();
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                                     {{"name", "Zaehler"}, {"data", {{"size", 5000}}}}})));
  MapPortTo(sim);
  // The port comes from fk.ini here, as a technician's machine has it.
  WriteSettings(m_comName);
  const ProgramRun run = Run(kConsoleProgram, {"backup"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("FERTIG !"), std::string::npos) << run.out;
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "log", "identify", "module", "module", "end-0xA0"}));

  const auto stamps = SubFolders(m_work / "bak" / "FK1");
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(FileNames(stamps[0]), (std::set<std::string>{"1_Config.bin", "2_Zaehler.bin"}));
  EXPECT_EQ(ReadWholeFile(stamps[0] / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_EQ(ReadWholeFile(stamps[0] / "2_Zaehler.bin"), SimGeneratedString(5000));
  const std::filesystem::path remote = m_server->Home(kUploadUser) / kDeviceFolder / stamps[0].filename();
  ASSERT_TRUE(std::filesystem::is_directory(remote));
  EXPECT_EQ(ReadWholeFile(remote / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_EQ(ReadWholeFile(remote / "2_Zaehler.bin"), SimGeneratedString(5000));
}

// A double-click opens ferrowick.exe, which must bring no console window:
// a GUI program. "ferrowick COMMAND" runs ferrowick.com, a console program,
// which cmd.exe waits for and takes the exit status of.
TEST_F(WindowsProgram, DialogProgramIsAGuiProgramAndTheCommandLineAConsoleProgram) {
  EXPECT_EQ(PeSubsystem(kProgram), 2);
  EXPECT_EQ(PeSubsystem(kConsoleProgram), 3);
}

// Through ferrowick.com the command's output reaches the caller's pipe and
// its exit status is the caller's, whichever way the command ends.
TEST_F(WindowsProgram, ConsoleProgramPassesOutputAndExitStatus) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "(build " + std::to_string(FERROWICK_PROGRAM_BUILD) + ")", ""},
      {{"--port", "COM254", "identify"}, 1, "", "COM254 kann nicht geöffnet werden"},
      {{"no-such-command"}, 2, "", "no-such-command"},
      {{"identify", "--port", "COM254", "--json"}, 1, "\"event\":\"start\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ProgramRun run = Run(kConsoleProgram, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// Ctrl-C in the console that runs "ferrowick backup": ferrowick.exe, a GUI
// program on ferrowick.com's console, stops at the next safe point, the
// device gets the end code, and the console's exit status is 130.
TEST_F(WindowsProgram, CtrlCInTheConsoleStopsTheCommandAtASafePoint) {
  StartServer();
  nlohmann::json config = DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}}));
  // About nine seconds of log at the line rate: the key lands in the middle.
  config["log"] = {{"size", 50000}};
  SimProcessOptions paced;
  paced.extraArguments = {"--pace-baud", "57600"};
  SimProcess sim(config, paced);
  MapPortTo(sim);
  WriteSettings(m_comName);
  TerminalRun run({"/usr/bin/wine", kConsoleProgram.string(), "--server-config", WindowsPath(m_config), "backup"}, m_work,
                  {{"WINEPREFIX", kWinePrefix}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""}});
  ASSERT_TRUE(sim.WaitFor(
      [](const auto& lines) {
        for (const auto& line : lines) {
          if (line.value("event", "") == "reply" && line.value("command", "") == "log") return true;
        }
        return false;
      },
      std::chrono::seconds(60)));
  run.Type('\x03');
  EXPECT_EQ(run.Wait(std::chrono::seconds(60)), 130) << run.Text();
  EXPECT_NE(run.Text().find("Vorgang abgebrochen"), std::string::npos) << run.Text();
  EXPECT_EQ(run.Text().find("FERTIG !"), std::string::npos) << run.Text();
  ASSERT_TRUE(sim.WaitForCommand("end-0xA0", 1, std::chrono::seconds(20)));
  const std::vector<std::string> commands = sim.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "module"), 0) << "a module was asked for after the stop";
}

// A copy of the program replaces itself with a signed newer build from the
// update account, starts it, and the next start removes the old file.
TEST_F(WindowsProgram, SelfUpdateReplacesTheRunningProgram) {
  const std::filesystem::path programFolder = m_work / "program";
  std::filesystem::create_directories(programFolder);
  const std::filesystem::path program = programFolder / "ferrowick.exe";
  std::filesystem::copy_file(kProgram, program);
  const std::string original = ReadWholeFile(program);
  // Typed as "ferrowick self-update": the console program runs the copy.
  const std::filesystem::path console = programFolder / "ferrowick.com";
  std::filesystem::copy_file(kConsoleProgram, console);

  // The "new build": the same program with bytes appended, which a PE file
  // carries along unharmed, so the replacement can be told apart.
  const std::filesystem::path publisher = m_work / "publisher";
  std::filesystem::create_directories(publisher);
  const std::string releaseName = std::to_string(FERROWICK_PROGRAM_BUILD + 1) + ".exe";
  const std::filesystem::path release = publisher / releaseName;
  std::ofstream(release, std::ios::binary) << original << "\nrelease " << FERROWICK_PROGRAM_BUILD + 1 << "\n";
  const MinisignKeyPair keys = MakeMinisignKeyPair(publisher);
  const std::filesystem::path signature = SignWithMinisign(keys, release);
  StartServer({{releaseName, ReadWholeFile(release)}, {releaseName + ".minisig", ReadWholeFile(signature)}}, keys.publicKeyLine);

  const ProgramRun run = Run(console, {"self-update"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Programm upgedatet !!!"), std::string::npos) << run.out << run.err;
  // The new program took over and printed its version last.
  EXPECT_NE(run.out.find("(build " + std::to_string(FERROWICK_PROGRAM_BUILD) + ")"), std::string::npos) << run.out;
  EXPECT_TRUE(ReadWholeFile(program) == ReadWholeFile(release)) << "the program file is not the new build";
  EXPECT_FALSE(std::filesystem::exists(programFolder / "ferrowick.exe.xxx.tmp"));

  // The next start clears the old program away.
  const ProgramRun next = Run(console, {"--version"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_FALSE(std::filesystem::exists(programFolder / "ferrowick.exe.x.tmp"));
  EXPECT_EQ(FileNames(programFolder), (std::set<std::string>{"ferrowick.com", "ferrowick.exe"}));
}

// A download whose signature does not hold leaves the program as it was.
TEST_F(WindowsProgram, SelfUpdateWithABadSignatureKeepsTheProgram) {
  const std::filesystem::path programFolder = m_work / "program";
  std::filesystem::create_directories(programFolder);
  const std::filesystem::path program = programFolder / "ferrowick.exe";
  std::filesystem::copy_file(kProgram, program);
  const std::string original = ReadWholeFile(program);
  // Typed as "ferrowick self-update": the console program runs the copy.
  const std::filesystem::path console = programFolder / "ferrowick.com";
  std::filesystem::copy_file(kConsoleProgram, console);

  const std::filesystem::path publisher = m_work / "publisher";
  std::filesystem::create_directories(publisher);
  const std::string releaseName = std::to_string(FERROWICK_PROGRAM_BUILD + 1) + ".exe";
  const std::filesystem::path release = publisher / releaseName;
  std::ofstream(release, std::ios::binary) << original << "\nrelease\n";
  const MinisignKeyPair keys = MakeMinisignKeyPair(publisher);
  const std::filesystem::path signature = SignWithMinisign(keys, release);
  // The server's file differs from the signed one by its last byte.
  std::string tampered = ReadWholeFile(release);
  tampered.back() = 'X';
  StartServer({{releaseName, tampered}, {releaseName + ".minisig", ReadWholeFile(signature)}}, keys.publicKeyLine);

  const ProgramRun run = Run(console, {"self-update"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.out.find("Programm upgedatet !!!"), std::string::npos) << run.out;
  EXPECT_TRUE(ReadWholeFile(program) == original);
  EXPECT_EQ(FileNames(programFolder), (std::set<std::string>{"ferrowick.com", "ferrowick.exe"}));
}

// The floor and a key rotation, as a Windows installation meets them: a
// release that raises the floor, a replayed older build refused, a key list
// signed by the old key, a release signed by the new key installed and one
// signed by a stranger refused.
TEST_F(WindowsProgram, SelfUpdateKeepsTheFloorAndFollowsARotation) {
  const std::filesystem::path programFolder = m_work / "program";
  std::filesystem::create_directories(programFolder);
  const std::filesystem::path program = programFolder / "ferrowick.exe";
  std::filesystem::copy_file(kProgram, program);
  const std::string original = ReadWholeFile(program);
  const std::filesystem::path console = programFolder / "ferrowick.com";
  std::filesystem::copy_file(kConsoleProgram, console);
  const auto reinstall = [&] {
    std::filesystem::copy_file(kProgram, program, std::filesystem::copy_options::overwrite_existing);
  };

  const std::filesystem::path publisher = m_work / "publisher";
  std::filesystem::create_directories(publisher);
  const MinisignKeyPair keys = MakeMinisignKeyPair(publisher);
  const MinisignKeyPair successor = MakeMinisignKeyPair(publisher, "successor");
  const MinisignKeyPair stranger = MakeMinisignKeyPair(publisher, "stranger");
  // A build of the program with its number appended, signed with build:.
  const auto release = [&](const MinisignKeyPair& signer, int build, const std::string& more) {
    const std::string name = std::to_string(build) + ".exe";
    const std::filesystem::path file = publisher / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original << "\nrelease " << build << "\n";
    MinisignSignOptions options;
    options.trustedComment = "timestamp:1797231516\tfile:" + name + "\tbuild:" + std::to_string(build) + more;
    const std::filesystem::path signature = SignWithMinisign(signer, file, options);
    return std::vector<FtpTestFile>{{name, ReadWholeFile(file)}, {name + ".minisig", ReadWholeFile(signature)}};
  };
  const int build = FERROWICK_PROGRAM_BUILD;
  const std::string floor = std::to_string(build + 1);
  // The update account's folder, which the running server serves as it is.
  const auto serve = [&](const std::vector<FtpTestFile>& files) {
    const std::filesystem::path home = m_server->Home(kUpdateUser);
    for (const auto& entry : std::filesystem::directory_iterator(home)) std::filesystem::remove_all(entry.path());
    for (const FtpTestFile& file : files) std::ofstream(home / file.path, std::ios::binary) << file.content;
  };

  StartServer(release(keys, build + 1, "\tmin-build:" + floor), keys.publicKeyLine);
  ProgramRun run = Run(console, {"self-update"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Programm upgedatet !!!"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(ReadWholeFile(m_work / "update-trust" / "update-floor"), "min-build:" + floor + "\n");

  // A validly signed older build, put back on the account: refused.
  reinstall();
  serve(release(keys, build - 1, ""));
  run = Run(console, {"self-update"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("ist älter als die mindestens verlangte Version (Build " + floor + ")"), std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadWholeFile(program) == original);

  // The old key names the successor; the successor's release goes in.
  std::ofstream(publisher / "keys.txt", std::ios::binary) << "version:1\n" << successor.publicKeyLine << "\n";
  std::vector<FtpTestFile> files = {{"keys.txt", ReadWholeFile(publisher / "keys.txt")},
                                    {"keys.txt.minisig", ReadWholeFile(SignWithMinisign(keys, publisher / "keys.txt"))}};
  for (const FtpTestFile& file : release(successor, build + 2, "")) files.push_back(file);
  serve(files);
  run = Run(console, {"self-update"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(ReadWholeFile(program) == files[2].content) << "the successor's release is not in place";

  // A stranger's release beside the same list: refused.
  reinstall();
  files.resize(2);
  for (const FtpTestFile& file : release(stranger, build + 3, "")) files.push_back(file);
  serve(files);
  run = Run(console, {"self-update"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("vertraut werden nur die Schlüssel"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadWholeFile(program) == original);
}

}  // namespace
}  // namespace fw::test
