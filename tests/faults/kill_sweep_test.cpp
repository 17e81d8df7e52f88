// A kill or a power loss can come at any instant. These sweeps run the real
// ferrowick and end it with SIGKILL at instants spread over a clean run of
// the same work, then check what a user would find: every file under its
// final name is whole (byte for byte what a clean run writes) or absent,
// and the next run works and takes the temporaries away.
//
// The device is fk-sim paced at the line rate, so a kill lands in the middle
// of a transfer and the device then still sends the rest of it to the next
// run. The sweeps are slow and run once in the normal suite (label "slow").

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/file_io.h"
#include "core/settings_file.h"
#include "outbox/outbox.h"
#include "server/self_update.h"
#include "tests/faults/fault_fixture.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// fk-sim at the line rate, so that transfers take as long as on the cable.
SimProcessOptions Paced() {
  SimProcessOptions options;
  options.extraArguments = {"--pace-baud", "57600"};
  return options;
}

ProgramRunOptions InFolder(const std::filesystem::path& folder) {
  ProgramRunOptions options;
  options.workingDirectory = folder;
  return options;
}

// Starts `argv` in `folder` in a process group of its own and kills the group
// with SIGKILL after `delay`. True when it was still running then.
bool RunAndKill(const std::vector<std::string>& argv, const fs::path& folder, Clock::duration delay) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  int status = 0;
  if (WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, delay, 1ms)) return false;
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return true;
}

// `count` instants spread evenly over `span`, the first and the last half a
// step inside it.
std::vector<Clock::duration> Instants(Clock::duration span, int count) {
  std::vector<Clock::duration> instants;
  for (int i = 0; i < count; ++i) instants.push_back(span * (2 * i + 1) / (2 * count));
  return instants;
}

// Every regular file below `root` whose name is a temporary of ours.
std::vector<std::string> TemporariesBelow(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& file : FilesBelow(root)) {
    if (IsDurableTemporaryName(fs::path(file).filename().string())) found.push_back(file);
  }
  return found;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += name + " ";
  return text;
}

// ---- Backup ------------------------------------------------------------------------

constexpr int kBackupInstants = 20;

class KillSweep : public FaultWorld {
 protected:
  // Small modules and a short log keep a run near two seconds at 57600 baud.
  static nlohmann::json SweepDevice() {
    nlohmann::json config = DeviceConfig(262, nlohmann::json::array({
                                                  {{"name", "Config"}, {"data", {{"size", 700}}}},
                                                  {{"name", "Kennfeld"}, {"data", {{"size", 1900}}}},
                                                  {{"name", "Zaehler"}, {"data", {{"size", 400}}}},
                                              }));
    config["log"] = {{"size", 1500}};
    return config;
  }

  std::vector<std::string> BackupArguments(const SimProcess& sim) const {
    return {FW_FERROWICK, "--port", sim.PortPath(), "--server-config", m_config.string(), "backup"};
  }

  fs::path DeviceFolder() const { return m_work / "bak" / "FK1"; }

  std::set<std::string> StampFolders() const {
    std::set<std::string> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DeviceFolder(), error)) {
      if (entry.is_directory()) folders.insert(entry.path().filename().string());
    }
    return folders;
  }

  // The files of one stamp folder, by name.
  std::map<std::string, std::string> FilesOf(const fs::path& folder) const {
    std::map<std::string, std::string> files;
    for (const auto& name : FilesBelow(folder)) files[name] = ReadWholeFile(folder / name);
    return files;
  }

  // Files under a final name, locally and on the server, are those of the
  // clean run; temporaries and ".part" uploads may lie beside them.
  void ExpectOnlyWholeFiles() {
    for (const auto& file : FilesBelow(DeviceFolder())) {
      const std::string name = fs::path(file).filename().string();
      if (IsDurableTemporaryName(name)) continue;
      ASSERT_TRUE(m_modules.count(name)) << "unexpected local file " << file;
      EXPECT_TRUE(ReadWholeFile(DeviceFolder() / file) == m_modules[name]) << "local file not whole: " << file;
    }
    for (const auto& file : FilesBelow(Uploads())) {
      const fs::path path(file);
      if (path.extension() == ".part") continue;
      if (path.parent_path() == "logit") {
        EXPECT_TRUE(ReadWholeFile(Uploads() / file) == m_log) << "log on the server not whole: " << file;
        continue;
      }
      const std::string name = path.filename().string();
      ASSERT_TRUE(m_modules.count(name)) << "unexpected file on the server " << file;
      EXPECT_TRUE(ReadWholeFile(Uploads() / file) == m_modules[name]) << "file on the server not whole: " << file;
    }
    EXPECT_TRUE(ReadWholeFile(m_settings) == m_settingsBytes);
  }

  std::map<std::string, std::string> m_modules;  // the clean run's backup files
  std::string m_log;                             // the clean run's log on the server
};

TEST_F(KillSweep, BackupKilledAtAnyInstantLeavesWholeFilesAndTheNextRunWorks) {
  StartFaultyServer();
  SimProcess sim(SweepDevice(), Paced());

  const auto started = Clock::now();
  const ProgramRun clean = RunProgram(BackupArguments(sim), InFolder(m_work));
  const auto span = Clock::now() - started;
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  ASSERT_EQ(StampFolders().size(), 1u);
  m_modules = FilesOf(DeviceFolder() / *StampFolders().begin());
  ASSERT_EQ(m_modules.size(), 3u);
  const auto logs = FilesBelow(Uploads() / "logit");
  ASSERT_EQ(logs.size(), 1u);
  m_log = ReadWholeFile(Uploads() / "logit" / *logs.begin());

  int killedRunning = 0;
  for (const auto instant : Instants(span, kBackupInstants)) {
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(instant).count()) +
                 " ms of " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
    killedRunning += RunAndKill(BackupArguments(sim), m_work, instant) ? 1 : 0;
    ExpectOnlyWholeFiles();

    const auto before = StampFolders();
    ProgramRun next = RunProgram(BackupArguments(sim), InFolder(m_work));
    // fk-sim is a process, not a UART: on a loaded machine it can stall for
    // more than the 100 ms of quiet the session waits for while it still
    // sends the tail of the killed run's module, and the identification
    // then reads that tail. A device does not pause mid-transfer; the run
    // after such a stall must work (QuietLineSim covers the wait itself).
    if (next.exitCode != 0 && next.err.find("verworfen") != std::string::npos &&
        next.err.find("FK-Communication Error") != std::string::npos) {
      next = RunProgram(BackupArguments(sim), InFolder(m_work));
    }
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(TemporariesBelow(m_work), std::vector<std::string>{}) << Joined(TemporariesBelow(m_work));
    std::vector<std::string> made;
    for (const auto& folder : StampFolders()) {
      if (!before.count(folder)) made.push_back(folder);
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(FilesOf(DeviceFolder() / made.front()) == m_modules) << "the next run's backup differs";
    ExpectOnlyWholeFiles();
    if (HasFatalFailure()) return;
  }
  // The sweep is only worth its time when the kills hit running programs.
  EXPECT_GE(killedRunning, kBackupInstants - 2);
}

// ---- Outbox send -----------------------------------------------------------------

constexpr int kOutboxInstants = 16;
constexpr int kOutboxModules = 8;

// Two backups made without the server, sent with `ferrowick outbox send` and
// killed at instants spread over a clean send: each item stays whole or is
// gone (and then wholly on the server), no file on the server is ever
// partial under its final name, and the next send leaves each file there
// exactly once.
class OutboxKillSweep : public FaultWorld {
 protected:
  void SetUp() override {
    FaultWorld::SetUp();
    // The killed runs inherit the test's environment.
    ::setenv("FERROWICK_OUTBOX", Outbox().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("FERROWICK_OUTBOX"); }

  fs::path Outbox() const { return m_work / "outbox"; }
  fs::path Template() const { return m_work / "outbox-as-queued"; }
  std::vector<std::string> SendArguments() const {
    return {FW_FERROWICK, "--server-config", m_config.string(), "outbox", "send"};
  }

  // The queued items, made once and put back before every run: many
  // modules, so that a send goes through many transfers and renames.
  void QueueOnce() {
    auto settings = LoadServerSettings(m_config);
    ASSERT_TRUE(settings) << settings.error().message;
    for (const std::string stamp : {"2026.12.15_08.00", "2026.12.15_09.00"}) {
      const fs::path folder = m_work / "bak" / "FK1" / stamp;
      fs::create_directories(folder);
      for (int module = 1; module <= kOutboxModules; ++module) {
        const std::string name = std::to_string(module) + "_Modul" + std::to_string(module) + ".bin";
        const std::string bytes = SimGeneratedString(static_cast<std::size_t>(1500 + 300 * module));
        m_files[stamp + "/" + name] = bytes;
        std::ofstream(folder / name, std::ios::binary) << bytes;
      }
      const std::string log = "log of " + stamp + std::string(1200, 'L');
      m_files["logit/" + stamp + ".txt"] = log;
      QueuedUpload upload{kDeviceFolder, stamp + ".txt",
                          {reinterpret_cast<const std::uint8_t*>(log.data()), log.size()}, stamp, folder};
      auto item = QueueUpload(Template(), upload, *settings, std::chrono::system_clock::now());
      ASSERT_TRUE(item) << item.error().message;
      m_itemFiles[item->id] = {"logit/" + stamp + ".txt"};
      for (const auto& name : item->backupFiles) m_itemFiles[item->id].push_back(stamp + "/" + name);
    }
  }

  void PutItemsBack() {
    std::error_code ignored;
    fs::remove_all(Outbox(), ignored);
    fs::remove_all(Uploads(), ignored);
    fs::copy(Template(), Outbox(), fs::copy_options::recursive);
  }

  // What a user finds: each item whole in the outbox, or gone and whole on
  // the server; on the server nothing partial under a final name.
  void ExpectItemsWholeOrDelivered() {
    std::set<std::string> onServer;
    for (const auto& file : FilesBelow(Uploads())) {
      if (fs::path(file).extension() == ".part") continue;
      ASSERT_TRUE(m_files.count(file)) << "unexpected file on the server " << file;
      EXPECT_TRUE(ReadWholeFile(Uploads() / file) == m_files[file]) << "file on the server not whole: " << file;
      onServer.insert(file);
    }
    auto contents = ReadOutbox(Outbox());
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->unreadable.empty()) << Joined(contents->unreadable);
    std::set<std::string> waiting;
    for (const OutboxItem& item : contents->items) waiting.insert(item.id);
    for (const auto& [id, files] : m_itemFiles) {
      if (waiting.count(id) != 0) continue;
      for (const auto& file : files) EXPECT_TRUE(onServer.count(file)) << id << " left before the server held " << file;
    }
  }

  std::map<std::string, std::string> m_files;                   // below the device folder on the server -> bytes
  std::map<std::string, std::vector<std::string>> m_itemFiles;  // item -> its files below the device folder
};

TEST_F(OutboxKillSweep, SendKilledAtAnyInstantLosesNothingAndStoresEachFileOnce) {
  StartFaultyServer();
  QueueOnce();
  if (HasFatalFailure()) return;

  // The shortest of three clean sends: a send that is short anyway varies
  // with the machine's load, and instants within the shortest land inside
  // the slower ones too.
  auto span = Clock::duration::max();
  for (int clean = 0; clean < 3; ++clean) {
    PutItemsBack();
    const auto started = Clock::now();
    const ProgramRun run = RunProgram(SendArguments(), InFolder(m_work));
    span = std::min(span, Clock::now() - started);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectItemsWholeOrDelivered();
    ASSERT_EQ(OutboxWaiting(Outbox()), 0u);
  }

  std::set<std::string> expected;
  for (const auto& [file, bytes] : m_files) expected.insert(file);
  int killedRunning = 0;
  for (const auto instant : Instants(span, kOutboxInstants)) {
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(instant).count()) +
                 " ms of " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
    PutItemsBack();
    killedRunning += RunAndKill(SendArguments(), m_work, instant) ? 1 : 0;
    ExpectItemsWholeOrDelivered();

    const ProgramRun next = RunProgram(SendArguments(), InFolder(m_work));
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    ExpectItemsWholeOrDelivered();
    EXPECT_EQ(OutboxWaiting(Outbox()), 0u);
    EXPECT_EQ(FilesBelow(Uploads()), expected) << "not exactly once";
    if (HasFatalFailure()) return;
  }
  // Worth its time only when the kills hit running sends. A send over
  // loopback is short and its length follows the machine's load, so the
  // later instants may find one that has just ended; a quarter is the floor
  // below which the sweep would be looking at finished runs only.
  EXPECT_GE(killedRunning, kOutboxInstants / 4);
}

// ---- First start: fk.ini ---------------------------------------------------------

constexpr int kSettingsInstants = 30;

TEST_F(KillSweep, FirstStartKilledAtAnyInstantLeavesNoShortSettingsFile) {
  const fs::path folder = m_work / "first";
  fs::create_directories(folder);
  // Any command reads the settings first; this one then fails at the port.
  const std::vector<std::string> argv = {FW_FERROWICK, "--port", (m_work / "no-such-port").string(), "identify"};
  const std::string defaults(DefaultSettingsBytes());

  const auto started = Clock::now();
  const ProgramRun clean = RunProgram(argv, InFolder(folder));
  const auto span = Clock::now() - started;
  ASSERT_EQ(clean.exitCode, 1) << clean.err;
  ASSERT_TRUE(ReadWholeFile(folder / "fk.ini") == defaults);

  for (const auto instant : Instants(span, kSettingsInstants)) {
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(instant).count()) +
                 " us");
    fs::remove(folder / "fk.ini");
    RunAndKill(argv, folder, instant);
    if (fs::exists(folder / "fk.ini")) {
      EXPECT_TRUE(ReadWholeFile(folder / "fk.ini") == defaults) << "fk.ini not whole";
    }

    const ProgramRun next = RunProgram(argv, InFolder(folder));
    EXPECT_EQ(next.exitCode, 1) << next.err;
    EXPECT_NE(next.err.find("Unable to open the port"), std::string::npos) << next.err;
    EXPECT_TRUE(ReadWholeFile(folder / "fk.ini") == defaults);
    EXPECT_EQ(FilesBelow(folder), std::set<std::string>{"fk.ini"});
  }
}

// ---- Self-update ---------------------------------------------------------------

constexpr int kSelfUpdateInstants = 20;

class SelfUpdateKillSweep : public FaultWorld {
 protected:
  void SetUp() override {
    FaultWorld::SetUp();
    m_keys = MakeMinisignKeyPair(m_work / "publisher");
    // A release small enough for the transfer buffer; a real build is not.
    m_release = "#!/bin/sh\necho build 1411\n# " + std::string(256 * 1024, 'p') + "\n";
    const fs::path file = m_work / "publisher" / "1411.bin";
    std::ofstream(file, std::ios::binary) << m_release;
    // The release raises the floor and a key list comes with it, so a kill
    // can also land while either is being stored.
    MinisignSignOptions claims;
    claims.trustedComment = "timestamp:1797231516\tfile:1411.bin\tbuild:1411\tmin-build:1400";
    const MinisignKeyPair successor = MakeMinisignKeyPair(m_work / "publisher", "successor");
    m_keyList = "version:1\n" + m_keys.publicKeyLine + "\n" + successor.publicKeyLine + "\n";
    ServerSetup setup;
    setup.updateFiles = {{"1411.bin", m_release},
                         {"1411.bin.minisig", ReadWholeFile(SignWithMinisign(m_keys, file, claims))}};
    for (const FtpTestFile& list : SignedRelease(m_keys, m_work / "publisher", "keys.txt", m_keyList)) {
      setup.updateFiles.push_back(list);
    }
    setup.updatePublicKey = m_keys.publicKeyLine;
    // The floor and the key list of this sweep, apart from every other test's.
    m_trust = m_work / "trust";
    ::setenv("FERROWICK_UPDATE_TRUST", m_trust.c_str(), 1);
    StartFaultyServer(setup);
    m_program = m_work / "app" / "ferrowick";
    fs::create_directories(m_program.parent_path());
    m_original = ReadWholeFile(FW_FERROWICK);
  }

  void TearDown() override {
    ::unsetenv("FERROWICK_UPDATE_TRUST");
    FaultWorld::TearDown();
  }

  void InstallOriginal() { fs::copy_file(FW_FERROWICK, m_program, fs::copy_options::overwrite_existing); }

  // The floor and the key list are each absent or whole, never torn.
  void ExpectTrustWholeOrAbsent() {
    const fs::path floor = m_trust / "update-floor";
    if (fs::exists(floor)) {
      EXPECT_EQ(ReadWholeFile(floor), "min-build:1400\n");
    }
    const fs::path list = m_trust / "update-keys.txt";
    if (fs::exists(list)) {
      EXPECT_EQ(ReadWholeFile(list), m_keyList);
    }
  }

  std::vector<std::string> Arguments() const {
    return {m_program.string(), "--settings", m_settings.string(), "--server-config", m_config.string(), "self-update"};
  }

  MinisignKeyPair m_keys;
  fs::path m_program;
  std::string m_original;
  std::string m_release;
  std::string m_keyList;
  fs::path m_trust;
};

TEST_F(SelfUpdateKillSweep, KilledAtAnyInstantTheProgramFileIsWholeAndRuns) {
  InstallOriginal();
  const auto started = Clock::now();
  const ProgramRun clean = RunProgram(Arguments(), InFolder(m_work));
  const auto span = Clock::now() - started;
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  ASSERT_TRUE(ReadWholeFile(m_program) == m_release);
  EXPECT_EQ(ReadWholeFile(m_trust / "update-floor"), "min-build:1400\n");
  EXPECT_EQ(ReadWholeFile(m_trust / "update-keys.txt"), m_keyList);

  for (const auto instant : Instants(span, kSelfUpdateInstants)) {
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(instant).count()) +
                 " ms");
    InstallOriginal();
    fs::remove_all(m_trust);
    RunAndKill(Arguments(), m_work, instant);
    ExpectTrustWholeOrAbsent();

    // Always there, always one of the two programs, and it runs.
    ASSERT_TRUE(fs::exists(m_program));
    const std::string now = ReadWholeFile(m_program);
    const bool original = now == m_original;
    ASSERT_TRUE(original || now == m_release) << "the program file is neither the old nor the new program";
    const ProgramRun version = RunProgram({m_program.string(), "--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, original ? std::string("ferrowick ") + kProgramVersion + " (build " +
                                          std::to_string(kProgramBuild) + ")\n"
                                    : std::string("build 1411\n"));

    // The next run completes the update where the old program still stands.
    if (original) {
      const ProgramRun next = RunProgram(Arguments(), InFolder(m_work));
      EXPECT_EQ(next.exitCode, 0) << next.err;
      EXPECT_TRUE(ReadWholeFile(m_program) == m_release);
    }
    // Whatever the kill left, the floor and the list are in place now: the
    // floor is stored before the program is replaced.
    EXPECT_EQ(ReadWholeFile(m_trust / "update-floor"), "min-build:1400\n");
    EXPECT_EQ(ReadWholeFile(m_trust / "update-keys.txt"), m_keyList);
    // The old program's hard link stays until the next start of the program
    // (by design); a start takes it and any other leftover away.
    InstallOriginal();
    const ProgramRun start = RunProgram({m_program.string(), "--version"});
    EXPECT_EQ(start.exitCode, 0) << start.err;
    EXPECT_EQ(FilesBelow(m_program.parent_path()), std::set<std::string>{"ferrowick"});
  }
}

}  // namespace
}  // namespace fw::test
