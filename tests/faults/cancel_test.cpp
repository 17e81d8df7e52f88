// A stop asked for by a signal (Ctrl-C, SIGTERM, SIGHUP) while an operation
// runs: the real `ferrowick` against fk-sim on a paced pseudo-terminal and
// the real test FTP server. The signal goes out once the transcript or the
// server's folder shows the step has begun; each case then checks where the
// operation stopped, what reached the device and the server, and that the
// next run works.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "history/service_history.h"
#include "tests/faults/fault_fixture.h"
#include "tests/support/scoped_history_file.h"
#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

using namespace std::chrono_literals;

// A `ferrowick` run that the test can signal while it works. stdout and
// stderr go to files in the working folder.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder) : m_folder(folder) {
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork");
    if (m_pid == 0) {
      ::setpgid(0, 0);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open((folder / "run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((folder / "run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~RunningProgram() {
    if (m_pid > 0 && m_status < 0) {
      ::kill(m_pid, SIGKILL);
      (void)Wait();
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void Signal(int signalNumber) const { ::kill(m_pid, signalNumber); }

  // The exit status (128 + signal for a program a signal ended); -1 when it
  // still runs after `timeout`, after which it is killed.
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
  std::string Err() const { return ReadWholeFile(m_folder / "run.err"); }
  std::string Out() const { return ReadWholeFile(m_folder / "run.out"); }

 private:
  std::filesystem::path m_folder;
  pid_t m_pid = -1;
  int m_status = -1;
};

int CountEvents(const std::vector<nlohmann::json>& lines, const std::string& event) {
  int count = 0;
  for (const auto& line : lines) count += line.value("event", "") == event ? 1 : 0;
  return count;
}

bool HasReplyTo(const std::vector<nlohmann::json>& lines, const std::string& command) {
  for (const auto& line : lines) {
    if (line.value("event", "") == "reply" && line.value("command", "") == command) return true;
  }
  return false;
}

int CountCommands(const std::vector<std::string>& commands, const std::string& name) {
  return static_cast<int>(std::count(commands.begin(), commands.end(), name));
}

SimProcessOptions Paced() {
  SimProcessOptions options;
  options.extraArguments = {"--pace-baud", "57600"};
  return options;
}

class Cancel : public FaultWorld {
 protected:
  std::unique_ptr<RunningProgram> Start(const SimProcess& sim, std::vector<std::string> command) {
    std::vector<std::string> argv = {FW_FERROWICK, "--port", sim.PortPath(), "--server-config", m_config.string(),
                                     "--settings", m_settings.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return std::make_unique<RunningProgram>(argv, m_work);
  }

  // A server whose firmware account holds one image of thirty blocks (about
  // 5 s at the line rate), its bytes (i * step + offset) & 0xFF.
  void ServeLongFirmware(std::size_t step, std::size_t offset) {
    std::string firmware(30 * 1002 + 500, '\0');
    for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>((i * step + offset) & 0xFF);
    FtpServerOptions options;
    options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kDeviceFolder, kDevicePassword, false, {{"fw.bin", firmware}}, {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
    m_server = FtpServer::Start(std::move(options));
    ServerSettings settings = m_server->Settings(kUploadUser, kUpdateUser);
    settings.updatePublicKey = PlaceholderKey();
    WriteConfig(FtpServer::ConfigText(settings));
  }

  // The parts of the result every stopped run shares: the status a shell
  // expects, the German report, no success text.
  void ExpectStopped(RunningProgram& run, int signalNumber, const std::vector<std::string>& kept) {
    EXPECT_EQ(run.Wait(), 128 + signalNumber) << run.Err();
    const std::string err = run.Err();
    EXPECT_NE(err.find("Vorgang abgebrochen"), std::string::npos) << err;
    for (const auto& line : kept) EXPECT_NE(err.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << err;
    EXPECT_EQ(run.Out().find("FERTIG !"), std::string::npos);
  }
};

// A log of about 9 s at the line rate: the signal lands in the middle.
constexpr std::size_t kLongLog = 50000;

struct LogStopCase {
  const char* command;
  int signalNumber;
};

TEST_F(Cancel, StopDuringTheLogReadEndsTheSessionAndStoresNothing) {
  for (const LogStopCase& stop : {LogStopCase{"update", SIGINT}, LogStopCase{"backup", SIGTERM},
                                  LogStopCase{"update", SIGHUP}}) {
    SCOPED_TRACE(std::string(stop.command) + " signal " + std::to_string(stop.signalNumber));
    StartFaultyServer();
    nlohmann::json config = FaultDevice();
    config["log"] = {{"size", kLongLog}};
    SimProcess sim(config, Paced());
    auto run = Start(sim, {stop.command});
    ASSERT_TRUE(sim.WaitFor([](const auto& lines) { return HasReplyTo(lines, "log"); }, 20s));
    run->Signal(stop.signalNumber);
    ExpectStopped(*run, stop.signalNumber, {"Gerätelog nicht gespeichert"});

    // The end code the operation sends on failure, right after the log
    // command; nothing of the log reached the server, no folder was made.
    ASSERT_TRUE(sim.WaitForCommand("end-0xA0", 1, 20s)) << run->Err();
    const auto commands = sim.Commands();
    EXPECT_EQ(CountCommands(commands, "module"), 0);
    EXPECT_EQ(CountCommands(commands, "log-stored-0x71"), 0);
    EXPECT_EQ(CountCommands(commands, "write-image"), 0);
    EXPECT_FALSE(std::filesystem::exists(Uploads() / "logit")) << "a log reached the server";
    EXPECT_TRUE(FilesBelow(m_work / "bak").empty());
    ExpectServerHoldsOnlyWholeFiles();
    ExpectNextRunWorks(sim);
  }
}

// A stop that lands between a command and its answer. The device answers
// each listed command half a second late; the signal goes out while the host
// waits. The host must finish the exchange (the answer, the module index,
// the module) before the end code, or the device takes the first 0xA0 for
// the module index and sees the end code only four times.
struct ExchangeStopCase {
  const char* operation;
  const char* command;
  int occurrence;
  int modulesAskedFor;  // module commands the device heard in all
};

TEST_F(Cancel, AStopInsideAnExchangeWaitsForItsEndBeforeTheEndCode) {
  for (const ExchangeStopCase& stop :
       {ExchangeStopCase{"backup", "identify", 1, 0}, ExchangeStopCase{"backup", "log", 1, 0},
        ExchangeStopCase{"backup", "identify", 2, 0}, ExchangeStopCase{"backup", "module", 1, 1},
        ExchangeStopCase{"backup", "module", 2, 2}, ExchangeStopCase{"backup", "module", 3, 3},
        ExchangeStopCase{"update", "identify", 1, 0}, ExchangeStopCase{"update", "log", 1, 0}}) {
    SCOPED_TRACE(std::string(stop.operation) + " " + stop.command + " #" + std::to_string(stop.occurrence));
    StartFaultyServer();
    SimProcess sim(FaultDevice({{{"command", stop.command},
                                 {"action", "slow_reply"},
                                 {"occurrence", stop.occurrence},
                                 {"ms", 500}}}),
                   Paced());
    auto run = Start(sim, {stop.operation});
    ASSERT_TRUE(sim.WaitForEvent("fault", 30s)) << run->Err();
    run->Signal(SIGINT);
    EXPECT_EQ(run->Wait(), 128 + SIGINT) << run->Err();
    EXPECT_NE(run->Err().find("Vorgang abgebrochen"), std::string::npos) << run->Err();
    ASSERT_TRUE(sim.WaitForCommand("end-0xA0", 1, 10s)) << run->Err();
    sim.Stop();

    // Exactly one end code, all five copies of it seen as that command; no
    // byte of it taken for an index or left over as an unknown byte.
    const auto lines = sim.Transcript();
    EXPECT_EQ(CountCommands(sim.Commands(), "end-0xA0"), 1);
    EXPECT_EQ(sim.CommandByteCount(0xA0), 5);
    EXPECT_EQ(CountEvents(lines, "unknown"), 0);
    EXPECT_EQ(CountCommands(sim.Commands(), "module"), stop.modulesAskedFor) << "a module was asked for after the stop";
    for (const auto& line : lines) {
      const std::string event = line.value("event", "");
      // An end code taken for the index asks for module 160, which is empty.
      if (event == "module") {
        EXPECT_GE(line.value("length", 0), 1) << line.dump();
      }
      if (event == "abandoned") {
        ADD_FAILURE() << "the host left the device inside an exchange: " << line.dump();
      }
    }
    ExpectLocalBackupFilesWhole();
    ExpectServerHoldsOnlyWholeFiles();
  }
}

TEST_F(Cancel, StopDuringAModuleReadKeepsTheModulesBeforeIt) {
  const ScopedHistoryFile history(m_work / "history.jsonl");
  StartFaultyServer();
  nlohmann::json config = FaultDevice();
  // Module 2 takes about 5 s at the line rate.
  config["modules"][1]["data"] = {{"size", 30000}};
  SimProcess sim(config, Paced());
  auto run = Start(sim, {"backup"});
  ASSERT_TRUE(sim.WaitFor(
      [](const auto& lines) {
        for (const auto& line : lines) {
          if (line.value("event", "") == "command" && line.value("command", "") == "module" &&
              line.value("occurrence", 0) == 2) {
            return true;
          }
        }
        return false;
      },
      30s));
  run->Signal(SIGINT);
  // The module on the wire is read to its end, then the stop takes effect.
  ExpectStopped(*run, SIGINT,
                {"Gerätelog auf dem Server gespeichert", "1_Config.bin", "2_Kalibrierung.bin",
                 "nicht gesichert: Modul 3", "Sicherung nicht auf den Server hochgeladen"});

  ASSERT_TRUE(sim.WaitForCommand("end-0xA0", 1, 20s));
  EXPECT_EQ(CountCommands(sim.Commands(), "module"), 2) << "a module was asked for after the stop";
  // Modules 1 and 2 whole on disk, nothing of module 3, no backup on the server.
  const auto files = FilesBelow(m_work / "bak");
  ASSERT_EQ(files.size(), 2U);
  EXPECT_TRUE(files.begin()->ends_with("1_Config.bin")) << *files.begin();
  EXPECT_TRUE(std::next(files.begin())->ends_with("2_Kalibrierung.bin")) << *std::next(files.begin());
  EXPECT_EQ(ReadWholeFile(m_work / "bak" / *files.begin()), ModuleData(1));
  EXPECT_TRUE(ReadWholeFile(m_work / "bak" / *std::next(files.begin())) == SimGeneratedString(30000))
      << "module 2 not whole";
  EXPECT_EQ(FilesBelow(Uploads()).size(), 1U) << "only the log belongs on the server";
  ExpectServerHoldsOnlyWholeFiles();

  // The stopped run is in the service history, with the modules it kept.
  const auto records = ReadHistory(history.Path());
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1U);
  const HistoryRecord& record = records->front().record;
  EXPECT_EQ(record.operation, kHistoryBackup);
  EXPECT_EQ(record.outcome, kHistoryCancelled);
  EXPECT_EQ(record.exitStatus, 128 + SIGINT);
  EXPECT_FALSE(record.serverLog.empty());
  EXPECT_EQ(record.serverBackupFolder, "");
  ASSERT_EQ(record.modules.size(), 2U);
  EXPECT_EQ(record.modules[0].sha256, Sha256Hex(ReadFileBytes(m_work / "bak" / *files.begin())));
  EXPECT_EQ(record.modules[1].sha256, Sha256Hex(ReadFileBytes(m_work / "bak" / *std::next(files.begin()))));
  EXPECT_TRUE(VerifyHistory(history.Path()).Intact());
  ExpectNextRunWorks(sim);
}

TEST_F(Cancel, StopDuringAnImageWriteEndsAfterTheBlockInFlight) {
  ServeLongFirmware(13, 5);

  SimProcess sim(FaultDevice(), Paced());
  auto run = Start(sim, {"update"});
  int blocksAtSignal = 0;
  ASSERT_TRUE(sim.WaitFor([](const auto& lines) { return CountEvents(lines, "block") >= 3; }, 30s));
  blocksAtSignal = CountEvents(sim.Transcript(), "block");
  run->Signal(SIGINT);
  ExpectStopped(*run, SIGINT,
                {"Gerätelog auf dem Server gespeichert", "keine Firmware installiert", "Bitte das FK neu starten"});

  // The block on the wire when the signal came was answered; no block after
  // it, no image stored, and no code the waiting device would take for data.
  ASSERT_TRUE(sim.WaitForEvent("abandoned", 10s)) << "the device never left the write";
  const auto lines = sim.Transcript();
  const int blocks = CountEvents(lines, "block");
  EXPECT_GE(blocks, blocksAtSignal);
  EXPECT_LE(blocks, blocksAtSignal + 1) << "blocks were sent after the stop";
  for (const auto& line : lines) {
    if (line.value("event", "") == "block") {
      EXPECT_EQ(line.value("data_bytes", 0), 1000) << "a block went out cut short";
    }
  }
  EXPECT_TRUE(sim.StoredImages().empty());
  EXPECT_EQ(CountCommands(sim.Commands(), "end-0xB0"), 0);
  EXPECT_EQ(CountCommands(sim.Commands(), "end-0xA0"), 0);
  ExpectServerHoldsOnlyWholeFiles();
  ExpectNextRunWorks(sim);
}

// A stop after the device took a checked image: the image is in, the check
// did not run, and the report says both; no module is read for it.
TEST_F(Cancel, StopBeforeTheReadBackSaysTheImageIsWrittenButUnchecked) {
  nlohmann::json config = FaultDevice({{{"command", "identify"}, {"action", "slow_reply"}, {"occurrence", 2},
                                        {"ms", 1500}}});
  config["image_write"] = {{"keep_as_module", true}};
  SimProcess sim(config, Paced());
  const std::filesystem::path file = m_work / "3_Config.bin";
  std::ofstream(file, std::ios::binary) << std::string(100, '\x2A');
  auto run = Start(sim, {"write", file.string(), "--verify"});
  ASSERT_TRUE(sim.WaitForEvent("fault", 30s)) << run->Err();
  run->Signal(SIGINT);
  ExpectStopped(*run, SIGINT, {"Image vollständig geschrieben", "Image geschrieben, aber nicht geprüft"});
  EXPECT_NE(run->Out().find("Zurückgelesen: nicht bestätigt"), std::string::npos) << run->Out();
  sim.Stop();
  EXPECT_EQ(sim.StoredImages().size(), 1u);
  EXPECT_EQ(CountCommands(sim.Commands(), "module"), 0) << "a module was read after the stop";
}

// A stop while the written module is read back: the module on the wire
// comes in whole, then the run ends stopped, the check not made. It must
// never end as a completed, checked write.
TEST_F(Cancel, StopDuringTheReadBackEndsStoppedWithTheCheckNotMade) {
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
    const ScopedHistoryFile history(m_work / ("history-" + std::to_string(signalNumber) + ".jsonl"));
    nlohmann::json config = FaultDevice();
    config["image_write"] = {{"keep_as_module", true}};
    SimProcess sim(config, Paced());
    // About 1.4 s each way at the line rate, the most one module holds.
    const std::filesystem::path file = m_work / "3_Config.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8000, '\x2A');
    auto run = Start(sim, {"write", file.string(), "--verify"});
    ASSERT_TRUE(sim.WaitForCommand("module", 1, 30s)) << run->Err();
    run->Signal(signalNumber);
    ExpectStopped(*run, signalNumber, {"Image vollständig geschrieben", "Image geschrieben, aber nicht geprüft"});
    EXPECT_NE(run->Out().find("Zurückgelesen: nicht bestätigt"), std::string::npos) << run->Out();
    sim.Stop();
    EXPECT_EQ(sim.StoredImages().size(), 1u);
    EXPECT_EQ(CountCommands(sim.Commands(), "module"), 1);

    const auto records = ReadHistory(history.Path());
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1U);
    const HistoryRecord& record = records->front().record;
    EXPECT_EQ(record.operation, kHistoryWrite);
    EXPECT_EQ(record.outcome, kHistoryCancelled);
    EXPECT_EQ(record.exitStatus, 128 + signalNumber);
    ASSERT_TRUE(record.verification.has_value());
    EXPECT_FALSE(record.verification->verified);
    EXPECT_EQ(record.verification->method, "read-back");
  }
}

TEST_F(Cancel, StopDuringTheLogUploadLeavesNoPartialFile) {
  // The server takes uploads at 20 kB/s: a 300 kB log is on its way for
  // seconds when the signal comes.
  for (const char* command : {"update", "backup"}) {
    SCOPED_TRACE(command);
    StartFaultyServer(Faulty(FtpFaultMode::kSlow, FtpFaultDirection::kUpload, 0, 20000, {}));
    nlohmann::json config = FaultDevice();
    config["log"] = {{"size", 300000}};
    SimProcess sim(config);
    auto run = Start(sim, {command});
    const auto partialLog = [&] {
      for (const std::string& file : FilesBelow(Uploads())) {
        if (file.rfind("logit/", 0) == 0 && file.ends_with(".txt.part")) return true;
      }
      return false;
    };
    ASSERT_TRUE(WaitUntil(partialLog, 30s, 5ms)) << "the log upload never began";
    run->Signal(SIGINT);
    ExpectStopped(*run, SIGINT, {"Gerätelog nicht gespeichert"});
    ASSERT_TRUE(sim.WaitForCommand("end-0xA0", 1, 10s));
    EXPECT_EQ(CountCommands(sim.Commands(), "log-stored-0x71"), 0);
    ExpectServerHoldsOnlyWholeFiles();
    EXPECT_TRUE(FilesBelow(m_work / "bak").empty());
  }
}

// A kill in the middle of an image write leaves the device waiting for the
// rest; the next run's identification then fails, and it says why and what
// to do. A device that identifies again clears the mark.
TEST_F(Cancel, TheRunAfterAKilledImageWriteSaysTheDeviceMayStillWait) {
  const std::filesystem::path state = m_work / "state";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  ServeLongFirmware(7, 1);

  // A device that waits for the rest of the image as long as a real one.
  nlohmann::json config = FaultDevice();
  config["exchange_timeout_ms"] = 30000;
  SimProcess sim(config, Paced());
  auto run = Start(sim, {"update"});
  ASSERT_TRUE(sim.WaitFor([](const auto& lines) { return CountEvents(lines, "block") >= 3; }, 30s));
  run->Signal(SIGKILL);
  run->Wait();

  const ProgramRun next = Run(sim, {"identify"});
  EXPECT_NE(next.exitCode, 0);
  EXPECT_NE(next.err.find("Ein Image-Schreiben an diesem Anschluss wurde unterbrochen"), std::string::npos) << next.err;
  EXPECT_NE(next.err.find("Bitte das FK aus- und wieder einschalten."), std::string::npos) << next.err;

  // Once the device has given up on the write, it identifies, and the mark
  // is gone: a later failure says nothing of an image write.
  ASSERT_TRUE(sim.WaitForEvent("abandoned", 40s));
  ExpectNextRunWorks(sim);
  std::size_t marks = 0;
  if (std::filesystem::exists(state / "ferrowick")) {
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(state / "ferrowick")) ++marks;
  }
  EXPECT_EQ(marks, 0u);
  ::unsetenv("XDG_STATE_HOME");
}

// A stop once the log is stored and confirmed: it lands in the pause after
// 0x71, the firmware account's login or its slow download. The device is in
// no write, so it gets the end code, and the Update ends as stopped, never
// as done.
TEST_F(Cancel, StopInTheFirmwareStepEndsTheSessionWithTheEndCode) {
  StartFaultyServer(Faulty(FtpFaultMode::kSlow, FtpFaultDirection::kDownload, 0, 1000, {}));
  SimProcess sim(FaultDevice(), Paced());
  auto run = Start(sim, {"update"});
  ASSERT_TRUE(sim.WaitForCommand("log-stored-0x71", 1, 30s)) << run->Err();
  run->Signal(SIGINT);
  ExpectStopped(*run, SIGINT, {"Gerätelog auf dem Server gespeichert", "keine Firmware installiert"});
  ASSERT_TRUE(sim.WaitForCommand("end-0xA0", 1, 10s)) << run->Err();
  sim.Stop();
  EXPECT_EQ(sim.CommandByteCount(0xA0), 5);
  EXPECT_EQ(CountCommands(sim.Commands(), "write-image"), 0);
  EXPECT_EQ(CountCommands(sim.Commands(), "end-0xB0"), 0) << "the firmware step was reported done";
}

TEST_F(Cancel, StopDuringTheBackupUploadLeavesNoPartialFile) {
  // The server takes uploads at 20 kB/s; module 2 (400 kB) is still on its
  // way when the signal comes.
  StartFaultyServer(Faulty(FtpFaultMode::kSlow, FtpFaultDirection::kUpload, 0, 20000, {}));
  nlohmann::json config = FaultDevice();
  config["modules"][1]["data"] = {{"size", 400000}};
  SimProcess sim(config);
  auto run = Start(sim, {"backup"});
  const auto stampFolder = [&]() -> std::optional<std::filesystem::path> {
    for (const std::string& file : FilesBelow(Uploads())) {
      if (file.ends_with("2_Kalibrierung.bin.part")) return Uploads() / std::filesystem::path(file).parent_path();
    }
    return std::nullopt;
  };
  ASSERT_TRUE(WaitUntil([&] { return stampFolder().has_value(); }, 60s, 5ms)) << "the upload of module 2 never began";
  const auto folder = *stampFolder();
  run->Signal(SIGINT);
  ExpectStopped(*run, SIGINT, {"Gerätelog auf dem Server gespeichert", "1_Config.bin", "2_Kalibrierung.bin",
                               "3_Zaehler.bin"});

  // Every module whole on disk; on the server module 1 whole, no ".part"
  // and nothing of modules 2 and 3 under their names.
  const auto local = FilesBelow(m_work / "bak");
  ASSERT_EQ(local.size(), 3U);
  for (const std::string& file : local) {
    SCOPED_TRACE(file);
    const auto bytes = SimGeneratedBytes(file.ends_with("2_Kalibrierung.bin") ? 400000 : file.ends_with("1_Config.bin") ? 64 : 1000);
    EXPECT_TRUE(ReadWholeFile(m_work / "bak" / file) == std::string(bytes.begin(), bytes.end())) << "not the whole module";
  }
  ExpectServerHoldsOnlyWholeFiles();
  EXPECT_EQ(ReadWholeFile(folder / "1_Config.bin"), ModuleData(1));
  // Module 2 normally stops mid-way; on a slow machine (the sanitizer build)
  // its last bytes may already be with the server when the signal lands,
  // and then it is there whole. Never cut short under its name.
  if (std::filesystem::exists(folder / "2_Kalibrierung.bin")) {
    const auto whole = SimGeneratedBytes(400000);
    EXPECT_TRUE(ReadWholeFile(folder / "2_Kalibrierung.bin") == std::string(whole.begin(), whole.end()));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "3_Zaehler.bin"));
  ExpectNextRunWorks(sim);
}

TEST_F(Cancel, ASecondSignalWhileStoppingEndsTheProgramAtOnce) {
  // Two signals back to back during the log read: the first asks for the
  // stop, the second ends the program before the stop has run its course.
  StartFaultyServer();
  nlohmann::json config = FaultDevice();
  config["log"] = {{"size", kLongLog}};
  SimProcess sim(config, Paced());
  auto run = Start(sim, {"backup", "--no-upload"});
  ASSERT_TRUE(sim.WaitFor([](const auto& lines) { return HasReplyTo(lines, "log"); }, 20s));
  // Held stopped while both arrive, the program meets them together, as a
  // user's double Ctrl-C does; otherwise a busy machine may let the first
  // stop run its course before the second is even sent.
  run->Signal(SIGSTOP);
  run->Signal(SIGTERM);
  run->Signal(SIGINT);
  run->Signal(SIGCONT);
  const int status = run->Wait();
  // Which of the two is handled first is the kernel's choice.
  EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << "\n" << run->Err();
  EXPECT_EQ(run->Err().find("Vorgang abgebrochen"), std::string::npos) << "the second signal waited for the stop";
  ExpectNextRunWorks(sim);
}

}  // namespace
}  // namespace fw::test
