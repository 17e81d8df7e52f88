// The jobs that talk to the server, run with the real ferrowick and fk-sim
// against each FTP server program a site may run: pyftpdlib, pure-ftpd,
// proftpd and vsftpd. They differ in LIST order, MLSD, reply texts, rename
// and delete rights and in how strictly they keep a command pair, and each
// difference once broke a job on one of them while the others passed.
//
// One table of cases, each case run on every program. Each program is
// started once per test program and shared by the cases; a case works in a
// device folder of its own, so that no case sees another's files. CTest runs
// one process per program, side by side (tests/CMakeLists.txt).

#include <algorithm>
#include <map>
#include <set>

#include "outbox/outbox.h"
#include "server/log_upload.h"
#include "server/self_update.h"
#include "server/update_trust.h"
#include "tests/operations/e2e_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/recording_feedback.h"

namespace fw::test {
namespace {

using Commands = std::vector<std::string>;

constexpr const char* kDropBoxUser = "fkdropbox";
constexpr const char* kDropBoxPassword = "drop-secret-3";

std::string Firmware(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

// Firmware images of a case's device, by name.
struct Image {
  const char* name;
  std::size_t sizeBytes;
  std::uint8_t seed;
};

enum class Job { kUpdate, kBackup };
enum class UploadAccount { kOrdinary, kDropBox };
enum class PublisherKey { kGiven, kAbsent };

struct MatrixCase {
  const char* name;
  // The device's number as it identifies; its folder on the server and its
  // firmware account are named after it.
  const char* deviceNumber;
  Job job;
  UploadAccount upload;
  PublisherKey key;
  std::vector<Image> images;
  // fk-sim faults of the case (none: a device that follows the exchange).
  nlohmann::json faults;
  int exitCode;
  Commands commands;
  // Images fk-sim stores, whole, in the order the job sends them.
  std::size_t imagesStored;
};

// A failing case is named by its name, not by its bytes.
void PrintTo(const MatrixCase& c, std::ostream* out) { *out << c.name; }

nlohmann::json BlockRefusedForGood() {
  return nlohmann::json::array(
      {{{"command", "write-image"}, {"action", "block_answer"}, {"block", 1}, {"byte", "0x3F"}, {"times", "always"}}});
}

std::string FolderOf(const std::string& deviceNumber) {
  std::string folder;
  for (const char c : deviceNumber) {
    if (c != ' ') folder += c;
  }
  return folder;
}

const std::vector<MatrixCase>& Cases() {
  static const std::vector<MatrixCase> cases = {
      {"UpdateInstallsEveryImage", "12 34 56 78 A1", Job::kUpdate, UploadAccount::kOrdinary, PublisherKey::kGiven,
       {{"a_boot.bin", 3508, 7}, {"c_main.bin", 500, 9}, {"b_extra.bin", 1200, 11}}, nlohmann::json::array(), 0,
       {"identify", "log", "log-stored-0x71", "write-image", "write-image", "write-image", "end-0xB0"}, 3},
      {"UpdateInstallsWithoutPublisherKey", "12 34 56 78 A2", Job::kUpdate, UploadAccount::kOrdinary,
       PublisherKey::kAbsent, {{"fw.bin", 1200, 5}}, nlohmann::json::array(), 0,
       {"identify", "log", "log-stored-0x71", "write-image", "end-0xB0"}, 1},
      // The device refuses block 1 until the host gives up: the log is
      // stored, nothing more is written, no end code follows the write.
      {"UpdateWithARefusedBlock", "12 34 56 78 A3", Job::kUpdate, UploadAccount::kOrdinary, PublisherKey::kGiven,
       {{"a_fw.bin", 3508, 7}, {"b_fw.bin", 3508, 9}}, BlockRefusedForGood(), 1,
       {"identify", "log", "log-stored-0x71", "write-image"}, 0},
      {"BackupUploadsEveryModule", "12 34 56 78 A4", Job::kBackup, UploadAccount::kOrdinary, PublisherKey::kGiven, {},
       nlohmann::json::array(), 0, {"identify", "log", "identify", "module", "module", "module", "end-0xA0"}, 0},
      {"BackupWithoutPublisherKey", "12 34 56 78 A5", Job::kBackup, UploadAccount::kOrdinary, PublisherKey::kAbsent,
       {}, nlohmann::json::array(), 0, {"identify", "log", "identify", "module", "module", "module", "end-0xA0"}, 0},
      // A drop box may store but neither rename nor delete: every file goes
      // to its final name at once and no ".part" is left behind.
      {"DropBoxBackup", "12 34 56 78 A6", Job::kBackup, UploadAccount::kDropBox, PublisherKey::kGiven, {},
       nlohmann::json::array(), 0, {"identify", "log", "identify", "module", "module", "module", "end-0xA0"}, 0},
      {"DropBoxUpdate", "12 34 56 78 A7", Job::kUpdate, UploadAccount::kDropBox, PublisherKey::kAbsent,
       {{"fw.bin", 700, 3}}, nlohmann::json::array(), 0,
       {"identify", "log", "log-stored-0x71", "write-image", "end-0xB0"}, 1},
  };
  return cases;
}

nlohmann::json Modules() {
  return nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                {{"name", "Kalibrierung"}, {"data", {{"size", 256}}}},
                                {{"name", "Zaehler"}, {"data", {{"size", 1000}}}}});
}

const std::set<std::string> kModuleFiles = {"1_Config.bin", "2_Kalibrierung.bin", "3_Zaehler.bin"};

FtpTestAccount DeviceAccount(const MatrixCase& c) {
  FtpTestAccount account{FolderOf(c.deviceNumber), kDevicePassword, false, {}, {"archiv"}, {}};
  for (const Image& image : c.images) account.files.push_back({image.name, Firmware(image.sizeBytes, image.seed)});
  return account;
}

// The servers of this test program: one per server program, and for
// pure-ftpd a second one for the drop box, since pure-ftpd forbids renaming
// for a whole server or not at all.
class Servers {
 public:
  FtpServer& For(FtpServerProgram program, UploadAccount upload) {
    const bool separate = upload == UploadAccount::kDropBox && program == FtpServerProgram::kPureFtpd;
    auto& server = m_servers[{program, separate}];
    if (!server) server = Start(program, separate ? Accounts::kDropBoxOnly : Accounts::kAll);
    return *server;
  }

  void StopAll() { m_servers.clear(); }

 private:
  enum class Accounts { kAll, kDropBoxOnly };

  static std::unique_ptr<FtpServer> Start(FtpServerProgram program, Accounts which) {
    FtpServerOptions options;
    options.program = program;
    if (which == Accounts::kAll) options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
    options.accounts.push_back({kUpdateUser, kUpdatePassword, false, {}, {}, {}});
    if (which == Accounts::kDropBoxOnly || program != FtpServerProgram::kPureFtpd) {
      FtpTestAccount dropBox{kDropBoxUser, kDropBoxPassword, true, {}, {}, {}};
      dropBox.dropBox = true;
      options.accounts.push_back(dropBox);
    }
    for (const MatrixCase& c : Cases()) options.accounts.push_back(DeviceAccount(c));
    return FtpServer::Start(std::move(options));
  }

  std::map<std::pair<FtpServerProgram, bool>, std::unique_ptr<FtpServer>> m_servers;
};

Servers& SharedServers() {
  static Servers servers;
  return servers;
}

// Stops the servers before the process ends, while their folders can still
// be removed.
class StopServersAtExit : public ::testing::Environment {
 public:
  void TearDown() override { SharedServers().StopAll(); }
};
const auto* const kStopServers = ::testing::AddGlobalTestEnvironment(new StopServersAtExit);

// Every file and folder under `top`, relative to it, for the search for
// leftovers.
std::vector<std::string> Tree(const std::filesystem::path& top) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    names.push_back(std::filesystem::relative(entry.path(), top).string());
  }
  return names;
}

// The order a server's LIST gives a folder's names: sorted by name, except
// proftpd with "ListOptions -U", which sends the folder's own order.
std::vector<std::string> ListingOrder(FtpServerProgram program, const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  if (program != FtpServerProgram::kProftpd) std::sort(names.begin(), names.end());
  return names;
}

class ServerMatrix : public EndToEnd,
                     public ::testing::WithParamInterface<std::tuple<MatrixCase, FtpServerProgram>> {
 protected:
  const MatrixCase& Case() const { return std::get<0>(GetParam()); }
  FtpServerProgram Program() const { return std::get<1>(GetParam()); }

  nlohmann::json Device() const {
    nlohmann::json config = DeviceConfig(262, Case().job == Job::kBackup ? Modules() : nlohmann::json::array());
    config["identity"]["device_number"] = Case().deviceNumber;
    config["faults"] = Case().faults;
    return config;
  }

  void WriteSiteConfig(FtpServer& server) {
    const bool dropBox = Case().upload == UploadAccount::kDropBox;
    ServerSettings settings = server.Settings(dropBox ? kDropBoxUser : kUploadUser,
                                              Case().key == PublisherKey::kGiven ? kUpdateUser : "");
    if (Case().key == PublisherKey::kGiven) settings.updatePublicKey = kPlaceholderKey;
    WriteConfig(FtpServer::ConfigText(settings));
  }
};

TEST_P(ServerMatrix, JobEndsAsOnEveryOtherServer) {
  const MatrixCase& c = Case();
  FtpServer& server = SharedServers().For(Program(), c.upload);
  WriteSiteConfig(server);
  const std::string folder = FolderOf(c.deviceNumber);
  const std::filesystem::path uploads =
      server.Home(c.upload == UploadAccount::kDropBox ? kDropBoxUser : kUploadUser) / folder;

  SimProcess sim(Device());
  const ProgramRun run = Ferrowick(sim, {c.job == Job::kUpdate ? "update" : "backup"});
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  if (c.exitCode == 0 && c.job == Job::kUpdate) {
    ASSERT_TRUE(sim.WaitForCommand("end-0xB0"));
  }
  if (c.exitCode != 0) {
    ASSERT_TRUE(sim.WaitForEvent("abandoned", std::chrono::seconds(10))) << run.err;
  }
  sim.Stop();
  EXPECT_EQ(sim.Commands(), c.commands) << run.err;

  // The log, stored once under its stamp, whole.
  ASSERT_TRUE(std::filesystem::is_directory(uploads / "logit")) << run.err;
  const auto logs = Tree(uploads / "logit");
  ASSERT_EQ(logs.size(), 1u) << ::testing::PrintToString(logs);
  EXPECT_EQ(logs[0].size(), 20u) << logs[0];  // YYYY.MM.DD_hh.mm.txt
  EXPECT_EQ(ReadWholeFile(uploads / "logit" / logs[0]),
            "2026-12-14 06:00:01 Start\r\n2026-12-14 06:00:02 Pumpe an\r\nZ\xC3\xA4hler 17\r\n");

  // The images in the order the server lists them, each whole.
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), c.imagesStored);
  if (c.imagesStored > 0) {
    const auto order = ListingOrder(Program(), server.Home(folder));
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(order[i]);
      EXPECT_EQ(images[i].sidecar["name"], order[i]);
      EXPECT_EQ(std::string(images[i].framed.begin(), images[i].framed.end()),
                ReadWholeFile(server.Home(folder) / order[i]));
    }
  }

  if (c.job == Job::kBackup) {
    EXPECT_EQ(run.out.rfind("FERTIG !\nZusammenfassung:\n", 0), 0u) << run.out;
    const auto stamps = SubFolders(m_work / "bak" / "FK1");
    ASSERT_EQ(stamps.size(), 1u);
    const std::filesystem::path remote = uploads / stamps[0].filename();
    EXPECT_EQ(FileNames(remote), kModuleFiles);
    EXPECT_EQ(ReadWholeFile(remote / "1_Config.bin"), SimGeneratedString(64));
    EXPECT_EQ(ReadWholeFile(remote / "2_Kalibrierung.bin"), SimGeneratedString(256));
    EXPECT_EQ(ReadWholeFile(remote / "3_Zaehler.bin"), SimGeneratedString(1000));
  }

  // Nothing half done stays on the server: no ".part", no stray names.
  for (const auto& name : Tree(uploads)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A backup made while the server hung, queued and sent afterwards: on every
// program the files arrive once, byte for byte, under the original stamp.
class OutboxMatrix : public EndToEnd, public ::testing::WithParamInterface<FtpServerProgram> {};

TEST_P(OutboxMatrix, QueuedBackupArrivesOnceByteForByte) {
  FtpServer& server = SharedServers().For(GetParam(), UploadAccount::kOrdinary);
  ServerSettings settings = server.Settings(kUploadUser, kUpdateUser);
  settings.updatePublicKey = kPlaceholderKey;
  // One second for the greeting: the held server counts as out of reach.
  settings.timeouts.connect = std::chrono::seconds(1);
  WriteConfig(FtpServer::ConfigText(settings));
  nlohmann::json device = DeviceConfig(262, Modules());
  device["identity"]["device_number"] = "12 34 56 78 B1";
  const std::filesystem::path uploads = server.Home(kUploadUser) / "12345678B1";

  server.Pause();
  SimProcess sim(device);
  const ProgramRun queued = Ferrowick(sim, {"backup", "--offline"});
  server.Resume();
  EXPECT_TRUE(sim.WaitForCommand("end-0xA0"));
  sim.Stop();
  ASSERT_EQ(queued.exitCode, 0) << queued.out << queued.err;
  EXPECT_FALSE(std::filesystem::exists(uploads)) << "nothing reached the held server";
  const auto stamps = SubFolders(m_work / "bak" / "FK1");
  ASSERT_EQ(stamps.size(), 1u);
  const std::string stamp = stamps[0].filename().string();

  // The log's name is the minute its upload was tried, which may be one
  // before the stamp folder's.
  const auto items = SubFolders(m_work / "outbox");
  ASSERT_EQ(items.size(), 1u);
  const std::string logName = nlohmann::json::parse(ReadWholeFile(items[0] / "item.json"))["log"];

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("send " + std::to_string(round));
    const ProgramRun sent = Ferrowick(sim, {"outbox", "send"});
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(Tree(uploads / "logit"), std::vector<std::string>{logName});
    EXPECT_EQ(ReadWholeFile(uploads / "logit" / logName),
              "2026-12-14 06:00:01 Start\r\n2026-12-14 06:00:02 Pumpe an\r\nZ\xC3\xA4hler 17\r\n");
    EXPECT_EQ(FileNames(uploads / stamp), kModuleFiles);
    for (const auto& name : kModuleFiles) {
      EXPECT_EQ(ReadWholeFile(uploads / stamp / name), ReadWholeFile(stamps[0] / name)) << name;
    }
    for (const auto& name : Tree(uploads)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
  EXPECT_TRUE(SubFolders(m_work / "outbox").empty());
}

// Two backups of one device in the same minute share every name on the
// server, and a module changed at the same size keeps its size: each item
// must send its own bytes. A server that will not rename onto an existing
// name may keep the second item, with a reason, but never call it sent
// while the server holds the first one's bytes.
TEST_P(OutboxMatrix, TwoBackupsOfOneMinuteEndWithTheSecondsBytesOrTheSecondWaits) {
  FtpServer& server = SharedServers().For(GetParam(), UploadAccount::kOrdinary);
  const ServerSettings settings = server.Settings(kUploadUser);
  const std::string device = "12345678B2";
  const std::string stamp = "2026.12.15_08.00";
  const std::filesystem::path outbox = m_work / "outbox-collision";
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(7);
  std::vector<std::string> ids;
  for (const std::string variant : {"first", "secnd"}) {
    const std::filesystem::path folder = m_work / variant / stamp;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "1_Config.bin", std::ios::binary) << "config of the " << variant << " backup";
    const std::string log = "log of the " + variant + " backup";
    QueuedUpload upload{device, stamp + ".txt", {reinterpret_cast<const std::uint8_t*>(log.data()), log.size()},
                        stamp, folder};
    auto item = QueueUpload(outbox, upload, settings, when);
    ASSERT_TRUE(item) << item.error().message;
    ids.push_back(item->id);
  }
  RecordingFeedback feedback;
  const OutboxSent sent = SendOutbox(outbox, settings, feedback, nullptr, ShortFtpTimeouts());
  const std::filesystem::path uploads = server.Home(kUploadUser) / device;
  const std::string held = ReadWholeFile(uploads / stamp / "1_Config.bin");
  const std::string heldLog = ReadWholeFile(uploads / "logit" / (stamp + ".txt"));
  ASSERT_FALSE(sent.sentIds.empty()) << ::testing::PrintToString(sent.problems);
  EXPECT_EQ(sent.sentIds[0], ids[0]);
  // A log never replaces a log: the first item's stays under the stamp's
  // name on every server, the second's goes under the next free one.
  EXPECT_EQ(heldLog, "log of the first backup");
  if (sent.sent == 2) {
    EXPECT_EQ(held, "config of the secnd backup");
    EXPECT_EQ(ReadWholeFile(uploads / "logit" / (stamp + "_2.txt")), "log of the secnd backup");
    ASSERT_EQ(sent.logs.size(), 2u);
    EXPECT_EQ(sent.logs[1].storedName, stamp + "_2.txt");
  } else {
    EXPECT_EQ(sent.sent, 1u);
    EXPECT_EQ(sent.waiting, 1u);
    ASSERT_EQ(sent.problems.size(), 1u);
    EXPECT_NE(sent.problems[0].find(ids[1]), std::string::npos) << sent.problems[0];
    EXPECT_TRUE(std::filesystem::is_regular_file(outbox / ids[1] / "item.json"));
    EXPECT_EQ(held, "config of the first backup");
  }
  for (const auto& name : Tree(uploads)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Servers, OutboxMatrix, ::testing::ValuesIn(kEveryServerProgram), FtpServerProgramName);

// The self-update's own exchanges on every program: the key list read
// first (and its absence, which every other case here meets), then the
// program file among the list and the signatures in whatever order the
// server lists them (proftpd: the folder's own).
class UpdateTrustMatrix : public ::testing::TestWithParam<FtpServerProgram> {};

TEST_P(UpdateTrustMatrix, AKeyListThenTheNewKeysReleaseAreTakenAndAReplayIsNot) {
  FtpServer& server = SharedServers().For(GetParam(), UploadAccount::kOrdinary);
  const std::filesystem::path home = server.Home(kUpdateUser);
  ScratchFolder scratch("fw-trust-matrix");
  const std::filesystem::path publisher = scratch.Path() / "publisher";
  std::filesystem::create_directories(publisher);
  const MinisignKeyPair old = MakeMinisignKeyPair(publisher, "old");
  const MinisignKeyPair successor = MakeMinisignKeyPair(publisher, "successor");
  const auto serve = [&](const std::vector<FtpTestFile>& files) {
    for (const auto& entry : std::filesystem::directory_iterator(home)) std::filesystem::remove_all(entry.path());
    for (const FtpTestFile& file : files) {
      std::ofstream(home / file.path, std::ios::binary) << file.content;
      std::filesystem::permissions(home / file.path, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    }
  };
  const auto signedRelease = [&](const std::string& name, const std::string& claims) {
    MinisignSignOptions options;
    options.trustedComment = "file:" + name + "\t" + claims;
    return SignedRelease(successor, publisher, name, "#!/bin/sh\necho " + name + "\n", options);
  };

  const std::filesystem::path program = scratch.Path() / "app" / "ferrowick";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program, std::ios::binary) << "#!/bin/sh\necho 1410\n";
  ServerSettings settings = server.Settings(kUploadUser, kUpdateUser);
  settings.updatePublicKey = old.publicKeyLine;
  SelfUpdateOptions options;
  options.trustFolder = scratch.Path() / "state";
  const auto check = [&] {
    ProgramState state;
    state.programPath = program;
    state.programBuild = 1410;
    RecordingFeedback feedback;
    FakeClock clock;
    TransferBuffers buffers;
    const SelfUpdateResult result = RunSelfUpdate(state, buffers.Transfer(), settings, feedback, clock, nullptr, options);
    ::unsetenv(kInstalledFileVariable);
    return std::make_pair(result, feedback.Messages().empty() ? std::string() : feedback.Messages().back().text);
  };

  std::vector<FtpTestFile> files = SignedRelease(old, publisher, "keys.txt", "version:1\n" + successor.publicKeyLine + "\n");
  for (const FtpTestFile& file : signedRelease("1411.bin", "build:1411\tmin-build:1400")) files.push_back(file);
  serve(files);
  const auto [installed, installedText] = check();
  EXPECT_EQ(installed, SelfUpdateResult::kReplaced) << installedText;
  EXPECT_EQ(ReadWholeFile(program), "#!/bin/sh\necho 1411.bin\n");
  const UpdateTrustStore store(options.trustFolder);
  EXPECT_EQ(store.Floor().value_or(-1), 1400);
  EXPECT_EQ(store.StoredKeyList().value_or(KeyList{}).version, 1);

  std::ofstream(program, std::ios::binary | std::ios::trunc) << "#!/bin/sh\necho 1410\n";
  files.resize(2);
  for (const FtpTestFile& file : signedRelease("1300.bin", "build:1300")) files.push_back(file);
  serve(files);
  const auto [replayed, replayedText] = check();
  EXPECT_EQ(replayed, SelfUpdateResult::kNotReplaced);
  EXPECT_NE(replayedText.find("älter als die mindestens verlangte Version"), std::string::npos) << replayedText;
  EXPECT_EQ(ReadWholeFile(program), "#!/bin/sh\necho 1410\n");
  // The shared account goes back to empty, as the other cases expect it.
  serve({});
}

INSTANTIATE_TEST_SUITE_P(Servers, UpdateTrustMatrix, ::testing::ValuesIn(kEveryServerProgram), FtpServerProgramName);
// Servers close a control connection that stood idle, and the firmware
// account's stands idle while the device takes each image. Each of the
// three images here is longer on the wire, at the real line rate, than the
// server's idle limit, so the server has closed the connection before
// every download after the first; the Update logs in again each time and
// goes on with the listing it took at the start. pure-ftpd counts its idle
// limit (-I) in minutes, which would make each image a few minutes long on
// the wire: it is left out here.
class IdleLimitMatrix : public EndToEnd, public ::testing::WithParamInterface<FtpServerProgram> {};

TEST_P(IdleLimitMatrix, UpdateWritesEveryImageThoughTheServerDropsTheIdleConnection) {
  constexpr auto kIdleLimit = std::chrono::seconds(2);
  // 24,000 bytes at 57,600 baud: over four seconds on the wire, twice the
  // limit, so a slow timer on the server's side still strikes in time.
  constexpr std::size_t kImageBytes = 24000;
  const std::vector<Image> images = {{"a_boot.bin", kImageBytes, 3}, {"b_main.bin", kImageBytes, 5},
                                     {"c_extra.bin", kImageBytes, 7}};
  const std::string folder = "12345678C1";
  FtpServerOptions options;
  options.program = GetParam();
  options.idleLimit = kIdleLimit;
  options.accounts.push_back({kUploadUser, kUploadPassword, true, {}, {}, {}});
  FtpTestAccount device{folder, kDevicePassword, false, {}, {}, {}};
  for (const Image& image : images) device.files.push_back({image.name, Firmware(image.sizeBytes, image.seed)});
  options.accounts.push_back(device);
  auto server = FtpServer::Start(std::move(options));
  WriteConfig(FtpServer::ConfigText(server->Settings(kUploadUser)));

  nlohmann::json config = DeviceConfig(262);
  config["identity"]["device_number"] = "12 34 56 78 C1";
  config["pace_baud"] = 57600;
  SimProcess sim(config);
  const std::filesystem::path trace = m_work / "trace.txt";
  const ProgramRun run = Ferrowick(sim, {"--trace", trace.string(), "update"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_TRUE(sim.WaitForCommand("end-0xB0"));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (Commands{"identify", "log", "log-stored-0x71", "write-image", "write-image",
                                      "write-image", "end-0xB0"}));

  // In listing order, each once and whole.
  const auto stored = sim.StoredImages();
  const auto order = ListingOrder(GetParam(), server->Home(folder));
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_EQ(order.size(), 3u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(stored[i].sidecar["name"], order[i]);
    EXPECT_EQ(std::string(stored[i].framed.begin(), stored[i].framed.end()), ReadWholeFile(server->Home(folder) / order[i]));
  }
  // The limit struck after the first and the second image: the test did
  // not pass by writing faster than the server's patience.
  const std::string traced = ReadWholeFile(trace);
  std::size_t reconnects = 0;
  for (std::size_t at = traced.find("reconnect:"); at != std::string::npos; at = traced.find("reconnect:", at + 1)) {
    ++reconnects;
  }
  EXPECT_EQ(reconnects, 2u) << traced.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Servers, IdleLimitMatrix,
                         ::testing::Values(FtpServerProgram::kPyftpdlib, FtpServerProgram::kProftpd,
                                           FtpServerProgram::kVsftpd),
                         FtpServerProgramName);

// Two Updates of one device in one minute: the second log gets a name of
// its own on every program, whether its rename would replace the first log
// or be refused. The logit folder holds a log of an earlier run under this
// minute's name and the next one's, so each Update meets a taken name
// however the minute falls.
class SameMinuteMatrix : public EndToEnd, public ::testing::WithParamInterface<FtpServerProgram> {};

TEST_P(SameMinuteMatrix, TwoUpdatesInOneMinuteLeaveTwoWholeLogs) {
  FtpServer& server = SharedServers().For(GetParam(), UploadAccount::kOrdinary);
  WriteConfig(FtpServer::ConfigText(server.Settings(kUploadUser)));
  const std::string folder = "12345678D1";
  const std::filesystem::path logit = server.Home(kUploadUser) / folder / "logit";
  const std::string earlier = "log of an earlier run\r\n";
  const auto now = std::chrono::system_clock::now();
  const std::set<std::string> seeds = {LogFileName(now), LogFileName(now + std::chrono::minutes(1))};
  {
    FtpSession seeding(server.Account(kUploadUser), ShortFtpTimeouts());
    ASSERT_TRUE(seeding.Connect());
    ASSERT_TRUE(seeding.MakeAndEnterFolders({folder, "logit"}));
    for (const std::string& seed : seeds) {
      ASSERT_TRUE(seeding.PutFromMemory(seed, {reinterpret_cast<const std::uint8_t*>(earlier.data()), earlier.size()}));
    }
  }

  const std::vector<std::vector<std::string>> logs = {{"2026-12-14 06:00:01 Start", "erster Lauf"},
                                                      {"2026-12-14 06:00:31 Start", "zweiter Lauf, Z\xC3\xA4hler 18"}};
  // The first run's summary and the second's --json result name the file.
  std::vector<std::string> storedAs;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(logs[i].back());
    nlohmann::json config = DeviceConfig(261);
    config["identity"]["device_number"] = "12 34 56 78 D1";
    config["log"]["lines"] = logs[i];
    SimProcess sim(config);
    const ProgramRun run = Ferrowick(sim, i == 0 ? Commands{"update"} : Commands{"update", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_TRUE(sim.WaitForCommand("log-stored-0x71"));
    sim.Stop();
    if (i == 0) {
      const std::string lead = "Gerätelog gespeichert als ";
      const std::size_t at = run.out.find(lead);
      ASSERT_NE(at, std::string::npos) << run.out;
      storedAs.push_back(run.out.substr(at + lead.size(), run.out.find('\n', at) - at - lead.size()));
    } else {
      const nlohmann::json result = nlohmann::json::parse(run.out.substr(run.out.rfind("{\"")));
      ASSERT_TRUE(result["logStoredAs"].is_string()) << run.out;
      storedAs.push_back(result["logStoredAs"]);
    }
  }

  // The earlier logs as they were, and each run's log whole under the name
  // its result gave.
  std::set<std::string> expected = seeds;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(storedAs[i]);
    const std::string prefix = folder + "/logit/";
    ASSERT_EQ(storedAs[i].rfind(prefix, 0), 0u);
    const std::string name = storedAs[i].substr(prefix.size());
    EXPECT_EQ(seeds.count(name), 0u);
    // YYYY.MM.DD_hh.mm_N.txt: the name was taken, the log took the next.
    ASSERT_GT(name.size(), 20u);
    EXPECT_EQ(name[16], '_') << name;
    expected.insert(name);
    std::string sent;
    for (const auto& line : logs[i]) sent += line + "\r\n";
    EXPECT_EQ(ReadWholeFile(logit / name), sent);
  }
  for (const std::string& seed : seeds) EXPECT_EQ(ReadWholeFile(logit / seed), earlier);
  EXPECT_EQ(FileNames(logit), expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, SameMinuteMatrix, ::testing::ValuesIn(kEveryServerProgram), FtpServerProgramName);

std::string MatrixName(const ::testing::TestParamInfo<std::tuple<MatrixCase, FtpServerProgram>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         FtpServerProgramName(::testing::TestParamInfo<FtpServerProgram>(std::get<1>(info.param), info.index));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerMatrix,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(kEveryServerProgram)),
                         MatrixName);

}  // namespace
}  // namespace fw::test
