// `ferrowick station`: several fk-sim devices, each on its own real
// pseudo-terminal, serviced at once by one ferrowick process against the
// real FTP server on loopback.

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "history/service_history.h"
#include "tests/operations/e2e_fixture.h"
#include "tests/support/json_schema_check.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/screen_model.h"
#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Device `n` of the bench: its own number (the folder on the server and the
// name of its firmware account) and its own password.
std::string Number(int n) { return "123456780" + std::to_string(n); }
std::string Password(int n) { return "B1B2B3B4B50" + std::to_string(n); }

// Modules that differ from device to device in size and content, so a
// module file that landed in another device's folder shows.
nlohmann::json Modules(int n, std::size_t kalibrierungBytes = 300) {
  return nlohmann::json::array(
      {{{"name", "Config"}, {"data", {{"size", 64 + n}}}},
       {{"name", "Kalibrierung"}, {"data", {{"size", kalibrierungBytes + 7 * n}, {"pattern", "text"}}}}});
}

nlohmann::json Device(int n, int firmwareVersion, nlohmann::json modules, nlohmann::json faults = nlohmann::json::array()) {
  return {{"identity",
           {{"device_number", "12 34 56 78 0" + std::to_string(n)},
            {"firmware_version", firmwareVersion},
            {"password", "B1 B2 B3 B4 B5 0" + std::to_string(n)}}},
          {"log", {{"lines", {"Start", "Gerät " + std::to_string(n)}}}},
          {"modules", std::move(modules)},
          {"faults", std::move(faults)}};
}

std::string FramedFirmware(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

std::vector<nlohmann::json> JsonLinesOf(const std::string& text);

// A `ferrowick` run the test can signal and read while it works; stdout and
// stderr go to files in the working folder.
class RunningStation {
 public:
  RunningStation(const std::vector<std::string>& argv, const fs::path& folder,
                 const std::map<std::string, std::string>& environment)
      : m_folder(folder) {
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork");
    if (m_pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open((folder / "run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((folder / "run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~RunningStation() {
    if (m_pid > 0 && m_status < 0) {
      ::kill(m_pid, SIGKILL);
      (void)Wait();
    }
  }
  RunningStation(const RunningStation&) = delete;
  RunningStation& operator=(const RunningStation&) = delete;

  void Signal(int signalNumber) const { ::kill(m_pid, signalNumber); }
  int Wait(std::chrono::milliseconds timeout = 60s) {
    if (m_status >= 0) return m_status;
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout, 10ms)) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      return -1;
    }
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
  }
  std::string Out() const { return ReadWholeFile(m_folder / "run.out"); }
  std::string Err() const { return ReadWholeFile(m_folder / "run.err"); }
  // The JSON events written so far.
  std::vector<nlohmann::json> Events() const { return JsonLinesOf(Out()); }

 private:
  fs::path m_folder;
  pid_t m_pid = -1;
  int m_status = -1;
};

// The JSON lines of `text`, each parsed; what is no JSON is passed over.
std::vector<nlohmann::json> JsonLinesOf(const std::string& text) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  return events;
}

std::vector<nlohmann::json> EventsNamed(const std::vector<nlohmann::json>& events, const std::string& name) {
  std::vector<nlohmann::json> found;
  for (const auto& event : events) {
    if (event.value("event", "") == name) found.push_back(event);
  }
  return found;
}

class Station : public EndToEnd {
 protected:
  // The server of a bench of `devices`: the upload and update accounts and
  // each device's own firmware account holding `firmware`.
  void StartBenchServer(int devices, std::vector<FtpTestFile> firmware = {}, int sessionsPerAddress = 0,
                        FtpFault fault = {}) {
    FtpServerOptions options;
    options.sessionsPerAddress = sessionsPerAddress;
    options.fault = std::move(fault);
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
    for (int n = 1; n <= devices; ++n) options.accounts.push_back({Number(n), Password(n), false, firmware, {}, {}});
    m_server = FtpServer::Start(std::move(options));
    WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, PlaceholderKey()));
  }

  std::vector<std::string> Argv(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {FW_FERROWICK, "--server-config", m_config.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  std::map<std::string, std::string> Environment() const {
    return {{"FERROWICK_OUTBOX", (m_work / "outbox").string()}, {"FERROWICK_HISTORY", HistoryPath().string()}};
  }

  ProgramRun Run(const std::vector<std::string>& command) const {
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    options.environment = Environment();
    return RunProgram(Argv(command), options);
  }

  fs::path HistoryPath() const { return m_work / "history.jsonl"; }
  // Where a station keeps device `n`'s backups: bak/FK1/<number>/<stamp>.
  fs::path LocalDevice(int n) const { return m_work / "bak" / "FK1" / Number(n); }
  fs::path Uploaded(int n) const { return m_server->Home(kUploadUser) / Number(n); }

  std::map<std::string, HistoryRecord> RecordsByPort() const {
    std::map<std::string, HistoryRecord> records;
    auto entries = ReadHistory(HistoryPath());
    EXPECT_TRUE(entries.has_value());
    if (entries) {
      for (const HistoryEntry& entry : *entries) records[entry.record.port] = entry.record;
    }
    return records;
  }
};

TEST_F(Station, FourDevicesAreBackedUpAtOnceEachIntoItsOwnFolderAndRecord) {
  StartBenchServer(4);
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int n = 1; n <= 4; ++n) sims.push_back(std::make_unique<SimProcess>(Device(n, 262, Modules(n))));
  std::vector<std::string> command = {"station", "backup"};
  for (const auto& sim : sims) command.push_back(sim->PortPath());

  const ProgramRun run = Run(command);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

  const auto records = RecordsByPort();
  EXPECT_TRUE(VerifyHistory(HistoryPath()).Intact()) << "four runs append to one chained history";
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("device " + std::to_string(n));
    const SimProcess& sim = *sims[n - 1];
    ASSERT_TRUE(sim.WaitForCommand("end-0xA0"));
    // The single-device layout, one level down: <number>/<stamp>, and on
    // the server <number>/<stamp> as a single backup sends it.
    const auto stamps = SubFolders(LocalDevice(n));
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].filename().string().size(), 16u);  // YYYY.MM.DD_hh.mm
    EXPECT_EQ(FileNames(stamps[0]), (std::set<std::string>{"1_Config.bin", "2_Kalibrierung.bin"}));
    EXPECT_EQ(ReadWholeFile(stamps[0] / "1_Config.bin"), SimGeneratedString(64 + n));
    EXPECT_EQ(ReadWholeFile(stamps[0] / "2_Kalibrierung.bin"), SimGeneratedString(300 + 7 * n, "text"));
    const fs::path remote = Uploaded(n) / stamps[0].filename();
    EXPECT_EQ(ReadWholeFile(remote / "1_Config.bin"), SimGeneratedString(64 + n));
    EXPECT_EQ(ReadWholeFile(remote / "2_Kalibrierung.bin"), SimGeneratedString(300 + 7 * n, "text"));
    const auto logs = SubFolders(Uploaded(n));
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const fs::path& p) { return p.filename() == "logit"; }), 1);

    const auto record = records.find(sim.PortPath());
    ASSERT_NE(record, records.end());
    EXPECT_EQ(record->second.deviceNumber, Number(n));
    EXPECT_EQ(record->second.outcome, "completed");
    EXPECT_EQ(record->second.modules.size(), 2u);
    EXPECT_EQ(fs::path(record->second.localFolder), fs::absolute(stamps[0]).lexically_normal());
    // Without a terminal, every line of the run is the device's: its port in front.
    EXPECT_NE(run.err.find(sim.PortPath() + " " + Number(n) + ": Modul 2/2"), std::string::npos) << run.err;
    // The table at the end names the device, its port and its files.
    EXPECT_NE(run.out.find(Number(n) + "  " + sim.PortPath()), std::string::npos) << run.out;
  }
  EXPECT_EQ(records.size(), 4u);
  EXPECT_NE(run.out.find("Station: 4 Geräte, 4 fertig"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Nicht fertig"), std::string::npos) << run.out;
}

// On a terminal: one line per device, redrawn in place, each ending with its result.
TEST_F(Station, OnATerminalEachDeviceKeepsItsLine) {
  StartBenchServer(2);
  SimProcess first(Device(1, 262, Modules(1)));
  SimProcess unplugged(
      Device(2, 262, Modules(2), {{{"command", "module"}, {"index", 2}, {"action", "hangup_at_byte"}, {"at", 100}}}));
  ProgramRunOptions options;
  options.workingDirectory = m_work;
  options.environment = Environment();
  options.environment["NO_COLOR"] = "1";
  options.terminal = TerminalStreams::kStandardError;
  const ProgramRun run = RunProgram(Argv({"station", "backup", first.PortPath(), unplugged.PortPath()}), options);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<std::string> screen = ScreenAfter(run.err);
  ASSERT_GE(screen.size(), 2u) << run.err;
  // The block stays at the bottom, below the messages, one line per device.
  const std::string& firstLine = screen[screen.size() - 2];
  const std::string& unpluggedLine = screen.back();
  EXPECT_EQ(firstLine.rfind(first.PortPath(), 0), 0u) << firstLine;
  EXPECT_NE(firstLine.find(Number(1) + "  fertig – Gerät kann ab"), std::string::npos) << firstLine;
  EXPECT_EQ(unpluggedLine.rfind(unplugged.PortPath(), 0), 0u) << unpluggedLine;
  EXPECT_NE(unpluggedLine.find(Number(2) + "  Fehler: Datensicherung unvollständig: Modul 2: "), std::string::npos)
      << unpluggedLine;
  // Its message stands above the block, under its port and number.
  EXPECT_NE(std::find(screen.begin(), screen.end(),
                      unplugged.PortPath() + " " + Number(2) + ": Datensicherung unvollständig:"),
            screen.end())
      << run.err;
}

// A device unplugged in the middle of a module, one that falls silent in
// the middle of one, and one whose upload the server breaks off end their
// own runs, each with its own reason; the others finish as if alone.
TEST_F(Station, EachDevicesFaultIsItsOwn) {
  FtpFault brokenUpload;
  brokenUpload.mode = FtpFaultMode::kAbort;
  brokenUpload.direction = FtpFaultDirection::kUpload;
  brokenUpload.afterBytes = 10;
  brokenUpload.names = {"*Defekt*"};
  StartBenchServer(5, {}, 0, brokenUpload);
  SimProcess first(Device(1, 262, Modules(1)));
  SimProcess unplugged(Device(2, 262, Modules(2, 5000),
                              {{{"command", "module"}, {"index", 2}, {"action", "hangup_at_byte"}, {"at", 1000}}}));
  SimProcess third(Device(3, 262, Modules(3)));
  SimProcess silent(Device(4, 262, Modules(4, 5000),
                           {{{"command", "module"}, {"index", 2}, {"action", "silent_from_byte"}, {"at", 100}}}));
  nlohmann::json defekt = Modules(5);
  defekt[1]["name"] = "Defekt";
  SimProcess refusedUpload(Device(5, 262, defekt));
  const std::vector<const SimProcess*> sims = {&first, &unplugged, &third, &silent, &refusedUpload};
  std::vector<std::string> command = {"station", "backup", "--json"};
  for (const SimProcess* sim : sims) command.push_back(sim->PortPath());
  const ProgramRun run = Run(command);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(JsonEventSchemaProblems(m_work, run.out), "");

  const auto lines = JsonLinesOf(run.out);
  ASSERT_FALSE(lines.empty()) << run.err;
  const nlohmann::json& result = lines.back();
  ASSERT_EQ(result["event"], "result") << result;
  EXPECT_EQ(result["outcome"], "failed");
  ASSERT_EQ(result["devices"].size(), 5u);
  struct Expected {
    const char* outcome;
    std::size_t localFiles;
    std::size_t uploadedFiles;
    std::string reason;  // how the device's failure begins, for a failed one
  };
  const std::vector<Expected> expected = {
      {"completed", 2, 2, ""},
      // The module that broke off never becomes a file; the one before it is kept and uploaded.
      {"failed", 1, 1, "Datensicherung unvollständig: Modul 2: " + unplugged.PortPath() + ": die Leitung wurde getrennt"},
      {"completed", 2, 2, ""},
      {"failed", 1, 1, "Datensicherung unvollständig: Modul 2: keine Antwort nach 2000 ms"},
      {"failed", 2, 1, "Datensicherung unvollständig: Upload:"},
  };
  const auto records = RecordsByPort();
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const Expected& want = expected[n - 1];
    const nlohmann::json& device = result["devices"][n - 1];
    EXPECT_EQ(device["port"], sims[n - 1]->PortPath());
    EXPECT_EQ(device["device"], Number(n));
    EXPECT_EQ(device["outcome"], want.outcome);
    EXPECT_EQ(device["exit"], want.outcome == std::string("completed") ? 0 : 1);
    EXPECT_EQ(device["backup"]["files"].size(), want.localFiles) << device;
    EXPECT_EQ(device["upload"]["files"].size(), want.uploadedFiles) << device;
    if (!want.reason.empty()) {
      EXPECT_EQ(device["failure"].get<std::string>().rfind(want.reason, 0), 0u) << device;
    } else {
      EXPECT_TRUE(device["failure"].is_null()) << device;
    }
    const auto stamps = SubFolders(LocalDevice(n));
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(FileNames(stamps[0]).size(), want.localFiles);
    EXPECT_EQ(records.at(sims[n - 1]->PortPath()).outcome, want.outcome);
  }
  // The device that fell silent still stands on its line: its session ends
  // with the end code. The unplugged one has no line left to end.
  EXPECT_TRUE(silent.WaitForCommand("end-0xA0"));
  // Every event of a device carries its port, and its number from the
  // identification on; no event of one device names another's.
  const auto events = EventsNamed(lines, "progress");
  ASSERT_FALSE(events.empty());
  std::map<std::string, std::string> numberOf;
  for (int n = 1; n <= 5; ++n) numberOf[sims[n - 1]->PortPath()] = Number(n);
  for (const auto& event : events) {
    ASSERT_TRUE(event.contains("port")) << event;
    EXPECT_EQ(event["device"], numberOf.at(event["port"])) << event;
  }
}

TEST_F(Station, AnUpdateWhoseDeviceRefusesABlockForGoodFailsAloneWhileTheOthersGetTheirFirmware) {
  const std::string firmware = FramedFirmware(3006, 4);
  StartBenchServer(3, {{"fw1.bin", firmware}});
  SimProcess first(Device(1, 262, nlohmann::json::array()));
  SimProcess refusing(Device(2, 262, nlohmann::json::array(),
                             {{{"command", "write-image"},
                               {"action", "block_answer"},
                               {"block", 1},
                               {"byte", "0x3F"},
                               {"times", "always"}}}));
  SimProcess third(Device(3, 262, nlohmann::json::array()));
  const ProgramRun run = Run({"--trace", "traces", "--record", "records", "station", "update", first.PortPath(),
                              refusing.PortPath(), third.PortPath()});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;

  // One transcript and one recording per device, named by its port, each
  // with its own device's exchanges and none of another's.
  EXPECT_TRUE(fs::is_regular_file(m_work / "traces" / "station.trace"));
  const std::vector<const SimProcess*> sims = {&first, &refusing, &third};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string name = "pts_" + fs::path(sims[n - 1]->PortPath()).filename().string();
    const std::string trace = ReadWholeFile(m_work / "traces" / (name + ".trace"));
    const std::string record = ReadWholeFile(m_work / "records" / (name + ".record.jsonl"));
    for (int other = 1; other <= 3; ++other) {
      EXPECT_EQ(trace.find("login " + Number(other)) != std::string::npos, other == n) << trace;
      EXPECT_EQ(record.find("login " + Number(other)) != std::string::npos, other == n) << record;
    }
    EXPECT_EQ(JsonLinesOf(record).back().value("exit", -1), n == 2 ? 1 : 0) << record;
  }

  for (SimProcess* sim : {&first, &third}) {
    ASSERT_TRUE(sim->WaitForCommand("end-0xB0"));
    const auto images = sim->StoredImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(std::string(images[0].framed.begin(), images[0].framed.end()), firmware);
  }
  refusing.Stop();
  EXPECT_TRUE(refusing.StoredImages().empty());
  const auto commands = refusing.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "end-0xB0"), 0);
  // Its own German reason, under its own port, and named in the table.
  EXPECT_NE(run.err.find(refusing.PortPath() + " " + Number(2) + ": Übertragungsfehler - bitte erneut versuchen"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("Nicht fertig: " + refusing.PortPath() + " (" + Number(2) + ")"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Station: 3 Geräte, 2 fertig"), std::string::npos) << run.out;
  const auto records = RecordsByPort();
  EXPECT_EQ(records.at(refusing.PortPath()).outcome, "failed");
  EXPECT_EQ(records.at(first.PortPath()).images.size(), 1u);
}

// A server that takes one session per address: with the station's own
// bound the devices take turns in the program and the server never has to
// refuse one.
TEST_F(Station, ABoundOnServerSessionsLetsTheDevicesTakeTurns) {
  StartBenchServer(3, {}, 1);
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int n = 1; n <= 3; ++n) sims.push_back(std::make_unique<SimProcess>(Device(n, 262, Modules(n))));
  std::vector<std::string> command = {"station", "backup", "--server-sessions", "1"};
  for (const auto& sim : sims) command.push_back(sim->PortPath());
  const ProgramRun run = Run(command);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(m_server->LogText().find(" 421 "), std::string::npos) << m_server->LogText();
  for (int n = 1; n <= 3; ++n) {
    const auto stamps = SubFolders(LocalDevice(n));
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(FileNames(Uploaded(n) / stamps[0].filename()), FileNames(stamps[0]));
  }
}

// Without the server each device's log and backup wait in an outbox item
// of its own.
TEST_F(Station, OfflineEachDeviceQueuesItsOwnItem) {
  UseUnreachableServer();
  SimProcess first(Device(1, 262, Modules(1)));
  SimProcess second(Device(2, 262, Modules(2)));
  const ProgramRun run = Run({"station", "backup", "--offline", first.PortPath(), second.PortPath()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::set<std::string> items;
  for (const auto& item : SubFolders(m_work / "outbox")) items.insert(item.filename().string());
  ASSERT_EQ(items.size(), 2u) << run.err;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const auto item = std::find_if(items.begin(), items.end(),
                                   [n](const std::string& name) { return name.ends_with("_" + Number(n)); });
    ASSERT_NE(item, items.end());
    const auto stamps = SubFolders(LocalDevice(n));
    ASSERT_EQ(stamps.size(), 1u);
    const fs::path queued = m_work / "outbox" / *item / Number(n) / stamps[0].filename();
    EXPECT_EQ(ReadWholeFile(queued / "1_Config.bin"), SimGeneratedString(64 + n));
  }
  const auto records = RecordsByPort();
  EXPECT_EQ(records.at(first.PortPath()).outcome, "offline");
  EXPECT_EQ(records.at(second.PortPath()).outcome, "offline");
}

// The self-update check runs once, before any device is touched; the new
// program takes over the same command line and services every device once.
TEST_F(Station, ANewProgramTakesOverTheStationBeforeAnyDeviceIsTouched) {
  const fs::path program = m_work / "program" / "ferrowick";
  fs::create_directories(program.parent_path());
  // Stripped, as a release is: a debug build outgrows the 16 MiB transfer buffer.
  ASSERT_EQ(RunProgram({"/usr/bin/strip", "-o", program.string(), FW_FERROWICK}).exitCode, 0);
  ::chmod(program.c_str(), 0755);
  const std::string original = ReadWholeFile(program);
  if (original.size() + 64 > 16u * 1024u * 1024u) GTEST_SKIP() << "this build does not fit the transfer buffer";
  // The same program with bytes appended, which an ELF file carries along
  // unharmed, so the replacement shows.
  const fs::path publisher = m_work / "publisher";
  fs::create_directories(publisher);
  const fs::path release = publisher / "1411.bin";
  std::ofstream(release, std::ios::binary) << original << "\nrelease 1411\n";
  const MinisignKeyPair keys = MakeMinisignKeyPair(publisher);
  const fs::path signature = SignWithMinisign(keys, release);
  FtpServerOptions options;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  options.accounts.push_back({kUpdateUser, kUpdatePassword, false,
                              {{"1411.bin", ReadWholeFile(release)}, {"1411.bin.minisig", ReadWholeFile(signature)}},
                              {}, {}});
  m_server = FtpServer::Start(std::move(options));
  WriteConfig(m_server->ConfigText(kUploadUser, kUpdateUser, keys.publicKeyLine));

  SimProcess first(Device(1, 261, nlohmann::json::array()));
  SimProcess second(Device(2, 261, nlohmann::json::array()));
  std::vector<std::string> argv = Argv({"station", "update", first.PortPath(), second.PortPath()});
  argv[0] = program.string();
  ProgramRunOptions run;
  run.workingDirectory = m_work;
  run.environment = Environment();
  const ProgramRun ran = RunProgram(argv, run);
  EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_EQ(ReadWholeFile(program), ReadWholeFile(release));
  // Replaced once, by the first program; the second one finds itself current.
  const std::size_t replaced = ran.out.find("Programm upgedatet !!!");
  ASSERT_NE(replaced, std::string::npos) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find("Programm upgedatet !!!", replaced + 1), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Station: 2 Geräte, 2 fertig", replaced), std::string::npos) << ran.out;
  for (SimProcess* sim : {&first, &second}) {
    ASSERT_TRUE(sim->WaitForCommand("log-stored-0x71"));
    sim->Stop();
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"identify", "log", "log-stored-0x71"}));
  }
  EXPECT_EQ(RecordsByPort().size(), 2u);
}

TEST_F(Station, WatchServicesEachDeviceOncePerAppearanceUntilCtrlC) {
  StartBenchServer(2);
  const fs::path watch = m_work / "by-id";
  fs::create_directories(watch);
  SimProcess a(Device(1, 262, Modules(1)));
  SimProcess b(Device(2, 262, Modules(2)));
  // One device is on the bench before the station starts.
  fs::create_symlink(a.PortPath(), watch / "usb-FK_A-if00");
  RunningStation station(Argv({"station", "backup", "--watch-folder", watch.string(), "--json"}), m_work,
                         Environment());
  const auto resultsFor = [&station](const std::string& port) {
    int count = 0;
    for (const auto& event : EventsNamed(station.Events(), "device-result")) count += event["port"] == port ? 1 : 0;
    return count;
  };
  const std::string portA = (watch / "usb-FK_A-if00").string();
  const std::string portB = (watch / "usb-FK_B-if00").string();
  ASSERT_TRUE(WaitUntil([&] { return resultsFor(portA) == 1; }, 20s, 20ms)) << station.Out() << station.Err();
  // Still plugged in: not serviced again, however long it stays.
  ASSERT_TRUE(a.WaitForCommand("end-0xA0"));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(a.Commands(), (std::vector<std::string>{"identify", "log", "identify", "module", "module", "end-0xA0"}));

  // Unplugged and plugged in again: serviced again; a second device beside it.
  fs::remove(watch / "usb-FK_A-if00");
  ASSERT_TRUE(WaitUntil([&] { return station.Err().find(portA + ": abgezogen") != std::string::npos; }, 5s, 20ms))
      << station.Err();
  fs::create_symlink(a.PortPath(), watch / "usb-FK_A-if00");
  fs::create_symlink(b.PortPath(), watch / "usb-FK_B-if00");
  ASSERT_TRUE(WaitUntil([&] { return resultsFor(portA) == 2 && resultsFor(portB) == 1; }, 20s, 20ms))
      << station.Out() << station.Err();

  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << "every device serviced completed" << station.Err();
  const auto events = station.Events();
  EXPECT_EQ(JsonEventSchemaProblems(m_work, station.Out()), "");
  const nlohmann::json& result = events.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["outcome"], "completed");
  EXPECT_EQ(result["devices"].size(), 3u);
  EXPECT_EQ(SubFolders(LocalDevice(1)).size(), 2u) << "one backup per plug-in";
  EXPECT_EQ(SubFolders(LocalDevice(2)).size(), 1u);
}

// Ctrl-C with three devices in the middle of their modules: each stops at
// its next safe point (the module on the wire read to its end) and gets its
// end code, keeps its whole modules, and the station ends as a program
// Ctrl-C stopped.
TEST_F(Station, CtrlCStopsEveryDeviceAtItsNextSafePoint) {
  StartBenchServer(3);
  SimProcessOptions paced;
  paced.extraArguments = {"--pace-baud", "57600"};
  std::vector<std::unique_ptr<SimProcess>> sims;
  // Module 2 takes about 1.4 s on the paced line; module 3 is never asked for.
  for (int n = 1; n <= 3; ++n) {
    nlohmann::json modules = Modules(n, 8000);
    modules.push_back({{"name", "Zaehler"}, {"data", {{"size", 100}}}});
    sims.push_back(std::make_unique<SimProcess>(Device(n, 262, modules), paced));
  }
  std::vector<std::string> command = {"station", "backup", "--json"};
  for (const auto& sim : sims) command.push_back(sim->PortPath());
  RunningStation station(Argv(command), m_work, Environment());
  for (const auto& sim : sims) {
    ASSERT_TRUE(sim->WaitFor(
        [](const std::vector<nlohmann::json>& lines) {
          return std::any_of(lines.begin(), lines.end(), [](const nlohmann::json& line) {
            return line.value("event", "") == "command" && line.value("command", "") == "module" &&
                   line.value("occurrence", 0) == 2;
          });
        },
        20s));
  }
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 130) << station.Err();

  const auto events = station.Events();
  EXPECT_EQ(JsonEventSchemaProblems(m_work, station.Out()), "");
  const nlohmann::json& result = events.back();
  EXPECT_EQ(result["exit"], 130);
  EXPECT_EQ(result["outcome"], "cancelled");
  const auto records = RecordsByPort();
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    SimProcess& sim = *sims[n - 1];
    ASSERT_TRUE(sim.WaitForCommand("end-0xA0"));
    EXPECT_EQ(result["devices"][n - 1]["outcome"], "cancelled");
    EXPECT_EQ(result["devices"][n - 1]["exit"], 130);
    // The module on the wire is read to its end, and none after it.
    const auto commands = sim.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "module"), 2);
    const auto stamps = SubFolders(LocalDevice(n));
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(FileNames(stamps[0]), (std::set<std::string>{"1_Config.bin", "2_Kalibrierung.bin"}));
    EXPECT_EQ(ReadWholeFile(stamps[0] / "2_Kalibrierung.bin"), SimGeneratedString(8000 + 7 * n, "text"));
    EXPECT_FALSE(fs::exists(Uploaded(n) / stamps[0].filename())) << "a stopped backup is not uploaded";
    EXPECT_EQ(records.at(sim.PortPath()).outcome, "cancelled");
    EXPECT_EQ(records.at(sim.PortPath()).exitStatus, 130);
  }
}

}  // namespace
}  // namespace fw::test
