// What a Windows user's machine has that Linux has not, under Wine: folders
// with umlauts (fk.ini in code page 1252, UTF-8 arguments), the places
// ferrowick.conf is looked for, and the conf's access list.

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/messages.h"
#include "core/text.h"
#include "history/service_history.h"
#include "tests/support/utf16_bytes.h"
#include "tests/windows/wine_program.h"

namespace fw::test {
namespace {

// A folder of the Wine user's profile, C:\users\<name>\fw<pid>: the paths a
// technician's folders have, umlauts included. Short, since fk.ini keeps
// at most 40 characters of a root.
class ProfileFolder {
 public:
  ProfileFolder() {
    const passwd* user = ::getpwuid(::getuid());
    const std::string name = user != nullptr ? user->pw_name : "root";
    const std::string leaf = "fw" + std::to_string(::getpid());
    m_path = std::filesystem::path(kWinePrefix) / "drive_c" / "users" / name / leaf;
    m_windows = "C:\\users\\" + name + "\\" + leaf;
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~ProfileFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;
  // The folder as Linux sees it, and as the Windows program names it.
  const std::filesystem::path& Path() const { return m_path; }
  const std::string& Windows() const { return m_windows; }

 private:
  std::filesystem::path m_path;
  std::string m_windows;
};

// "Bäckerei" as Linux names the folder (Wine keeps file names in UTF-8).
const std::filesystem::path kBakery = std::filesystem::path(u8"Bäckerei");

// The old program wrote fk.ini in code page 1252, and a German
// technician's folders have umlauts: the backup lands in exactly that
// folder, module names with umlauts from the device included, and nothing
// lands beside it.
TEST_F(WindowsProgram, BackupIntoAnUmlautFolderFromACodePage1252FkIni) {
  StartServer();
  // Module 2's name comes from the device in code page 1252: "Zähler".
  std::string counter(300, '\0');
  for (std::size_t i = 0; i < counter.size(); ++i) counter[i] = static_cast<char>(i * 7 + 3);
  std::string image = std::string(1, '\x20') + "Z\xe4hler" + std::string(9, '\0') + counter;
  std::string hex;
  for (const char byte : image) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", static_cast<unsigned>(static_cast<std::uint8_t>(byte)));
    hex += pair;
  }
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                                     {{"image", {{"hex", hex}}}}})));
  MapPortTo(sim);
  ProfileFolder profile;
  std::ofstream(m_work / "fk.ini", std::ios::binary)
      << "$Path\r\n" << profile.Windows() << "\\B\xe4" "ckerei\\\r\n$Port\r\n" << m_comName << "\r\n$Name\r\nFK1\r\n";

  const ProgramRun run = Run(kConsoleProgram, {"backup"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("FERTIG !"), std::string::npos) << run.out << run.err;
  sim.Stop();

  EXPECT_EQ(FileNames(profile.Path()), std::set<std::string>{PathText(kBakery)});
  const auto stamps = SubFolders(profile.Path() / kBakery / "FK1");
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(FileNames(stamps[0]), (std::set<std::string>{"1_Config.bin", PathText(std::filesystem::path(u8"2_Zähler.bin"))}));
  EXPECT_EQ(ReadWholeFile(stamps[0] / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_TRUE(ReadWholeFile(stamps[0] / std::filesystem::path(u8"2_Zähler.bin")) == counter);
  // Every module went up as well.
  const std::filesystem::path remote = m_server->Home(kUploadUser) / kDeviceFolder / stamps[0].filename();
  EXPECT_EQ(ReadWholeFile(remote / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_TRUE(ReadWholeFile(remote / std::filesystem::path(u8"2_Zähler.bin")) == counter);
}

// A file dropped from a folder with umlauts, named on the command line in
// UTF-8 (as PowerShell and cmd.exe hand it over), with the settings file
// beside it: the device gets the file's bytes under the module name in
// code page 1252.
TEST_F(WindowsProgram, DroppedFileWriteFromAnUmlautFolder) {
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}})));
  MapPortTo(sim);
  ProfileFolder profile;
  std::filesystem::create_directories(profile.Path() / kBakery);
  std::string data(100, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(0xA0 + i);
  std::ofstream(profile.Path() / kBakery / std::filesystem::path(u8"2_Zähler.bin"), std::ios::binary) << data;
  std::ofstream(profile.Path() / kBakery / "fk.ini", std::ios::binary)
      << "$Path\r\nbak\\\r\n$Port\r\n" << m_comName << "\r\n$Name\r\nFK1\r\n";
  const std::string folder = profile.Windows() + "\\" + PathText(kBakery);

  const ProgramRun run =
      Run(kConsoleProgram, {"--settings", folder + "\\fk.ini", "write", folder + "\\" + PathText(std::filesystem::path(u8"2_Zähler.bin"))});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  sim.Stop();
  const std::vector<SimStoredImage> images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u) << run.err;
  const std::string stored(images[0].image.begin(), images[0].image.end());
  ASSERT_EQ(stored.size(), 16u + data.size());
  EXPECT_EQ(stored.substr(1, 15), std::string("Z\xe4hler") + std::string(9, '\0'));
  EXPECT_TRUE(stored.substr(16) == data);
}

// --trace and --record write into a folder with umlauts; a folder that is
// not there refuses the run before the device hears anything.
TEST_F(WindowsProgram, TraceAndRecordIntoAnUmlautFolder) {
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}})));
  MapPortTo(sim);
  ProfileFolder profile;
  std::filesystem::create_directories(profile.Path() / kBakery);
  const std::string folder = profile.Windows() + "\\" + PathText(kBakery);
  const ProgramRun run = Run(kConsoleProgram, {"--port", m_comName, "--trace", folder + "\\trace.txt", "--record",
                                               folder + "\\run.jsonl", "identify"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(ReadWholeFile(profile.Path() / kBakery / "trace.txt").find("30 30 30 30 30"), std::string::npos);
  EXPECT_NE(ReadWholeFile(profile.Path() / kBakery / "run.jsonl").find("ferrowick-record"), std::string::npos);

  for (const char* option : {"--trace", "--record"}) {
    SCOPED_TRACE(option);
    const std::string missing = profile.Windows() + "\\Fehlt\\" + PathText(kBakery) + ".txt";
    const ProgramRun refused = Run(kConsoleProgram, {"--port", m_comName, option, missing, "identify"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find(missing + " kann nicht geschrieben werden"), std::string::npos) << refused.err;
  }
  sim.Stop();
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{"identify"}) << "only the first run reached the device";
}

// The service commands' output options take folders with umlauts too.
TEST_F(WindowsProgram, ReadLogAndReadModuleWriteIntoAnUmlautFolder) {
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}})));
  MapPortTo(sim);
  ProfileFolder profile;
  std::filesystem::create_directories(profile.Path() / kBakery);
  const std::string folder = profile.Windows() + "\\" + PathText(kBakery);

  const ProgramRun log = Run(kConsoleProgram, {"--port", m_comName, "read-log", "--out", folder + "\\log.txt"});
  EXPECT_EQ(log.exitCode, 0) << log.err;
  EXPECT_NE(ReadWholeFile(profile.Path() / kBakery / "log.txt").find("Pumpe an"), std::string::npos);

  const ProgramRun module = Run(kConsoleProgram, {"--port", m_comName, "read-module", "1", "--out-dir", folder});
  EXPECT_EQ(module.exitCode, 0) << module.err;
  EXPECT_EQ(ReadWholeFile(profile.Path() / kBakery / "1_Config.bin"), SimGeneratedString(64));
  EXPECT_NE(module.out.find(folder + "\\1_Config.bin"), std::string::npos) << module.out;
}

// The service history that FERROWICK_HISTORY names in a folder with an
// umlaut: the variable is read as UTF-16 and the file through the wide calls.
TEST_F(WindowsProgram, HistoryInAnUmlautFolder) {
  ProfileFolder profile;
  std::filesystem::create_directories(profile.Path() / kBakery);
  for (int firmware : {261, 262}) {
    HistoryRecord record = NewHistoryRecord(kHistoryUpdate, std::chrono::system_clock::now());
    record.deviceNumber = "00A1B2C3D4";
    record.firmwareVersion = firmware;
    record.outcome = std::string(kHistoryCompleted);
    ASSERT_TRUE(AppendHistory(profile.Path() / kBakery / "history.jsonl", record).has_value());
  }
  const std::string file = profile.Windows() + "\\" + PathText(kBakery) + "\\history.jsonl";
  auto run = [&](const std::string& option) {
    ProgramRunOptions options;
    options.workingDirectory = m_work;
    options.environment = {{"WINEPREFIX", kWinePrefix}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""}, {"FERROWICK_HISTORY", file}};
    std::vector<std::string> argv = {"/usr/bin/wine", kConsoleProgram.string(), "history"};
    if (!option.empty()) argv.push_back(option);
    return RunProgram(argv, options);
  };
  const ProgramRun verified = run("--verify");
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find(messages::HistoryIntact(2, file)), std::string::npos) << verified.out << verified.err;
  const ProgramRun listed = run("");
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find(messages::HistoryFirmware(262)), std::string::npos) << listed.out << listed.err;
}

// A backup while the server hangs, with the outbox in a folder with an
// umlaut: the item is built and renamed into place through the wide calls
// and sent, once, when the server is back.
TEST_F(WindowsProgram, OfflineBackupWaitsInAnUmlautOutboxAndIsSentLater) {
  StartServer();
  ServerSettings settings = m_server->Settings(kUploadUser, kUpdateUser);
  settings.updatePublicKey = kPlaceholderKey;
  settings.timeouts.connect = std::chrono::seconds(1);
  std::ofstream(m_config) << FtpServer::ConfigText(settings);
  SimProcess sim(DeviceConfig(nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                                     {{"name", "Zaehler"}, {"data", {{"size", 300}}}}})));
  MapPortTo(sim);
  WriteSettings(m_comName);
  ProfileFolder profile;
  const std::filesystem::path outbox = profile.Path() / kBakery / "outbox";
  m_environment["FERROWICK_OUTBOX"] = profile.Windows() + "\\" + PathText(kBakery) + "\\outbox";

  m_server->Pause();
  const ProgramRun queued = Run(kConsoleProgram, {"backup", "--offline"});
  m_server->Resume();
  sim.Stop();
  EXPECT_EQ(queued.exitCode, 0) << queued.out << queued.err;
  EXPECT_NE(queued.out.find(messages::OutboxWaitingText(1)), std::string::npos) << queued.out << queued.err;
  ASSERT_EQ(SubFolders(outbox).size(), 1u);
  const auto stamps = SubFolders(m_work / "bak" / "FK1");
  ASSERT_EQ(stamps.size(), 1u);

  const ProgramRun sent = Run(kConsoleProgram, {"outbox", "send"});
  EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
  const std::filesystem::path remote = m_server->Home(kUploadUser) / kDeviceFolder;
  EXPECT_EQ(FileNames(remote / stamps[0].filename()), (std::set<std::string>{"1_Config.bin", "2_Zaehler.bin"}));
  EXPECT_EQ(ReadWholeFile(remote / stamps[0].filename() / "2_Zaehler.bin"), SimGeneratedString(300));
  // The log keeps the name of the minute its upload was tried.
  const auto logs = FileNames(remote / "logit");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs.begin()->size(), 20u) << *logs.begin();
  EXPECT_TRUE(SubFolders(outbox).empty());
}

// Without ferrowick.conf the message lists the places the Windows program
// reads, in Windows words, and no Linux place; a file at the listed
// %APPDATA% place is then read.
TEST_F(WindowsProgram, MissingConfNamesTheWindowsPlacesOnly) {
  const ProgramRun run = Run(kConsoleProgram, {"server-check"}, "");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("keine ferrowick.conf gefunden"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(WindowsPath(m_work / "ferrowick.conf") + " (Arbeitsordner)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\\AppData\\Roaming\\ferrowick\\ferrowick.conf (%APPDATA%)"), std::string::npos) << run.err;
  for (const char* linuxWord : {"/etc", "~/.config", ".config", "XDG", "$FERROWICK_CONFIG", "systemweit"}) {
    EXPECT_EQ(run.err.find(linuxWord), std::string::npos) << linuxWord << " in " << run.err;
  }

  StartServer();
  const passwd* user = ::getpwuid(::getuid());
  const std::filesystem::path appData =
      std::filesystem::path(kWinePrefix) / "drive_c" / "users" / (user != nullptr ? user->pw_name : "root") / "AppData" /
      "Roaming" / "ferrowick";
  std::filesystem::create_directories(appData);
  // Moved there from the working folder, which is searched first.
  std::filesystem::copy_file(m_config, appData / "ferrowick.conf", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(m_config);
  m_config.clear();
  const ProgramRun found = Run(kConsoleProgram, {"server-check"}, "");
  std::filesystem::remove_all(appData);
  EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
}

// doctor reads the conf's access list. Wine builds it from the file's mode
// bits: 0644 lets Everyone read, 0600 only the owner and SYSTEM.
TEST_F(WindowsProgram, DoctorReadsTheConfAccessList) {
  StartServer();
  struct Case {
    std::filesystem::perms mode;
    bool ok;
    std::string text;
    std::string fix;
  };
  const std::vector<Case> cases = {
      {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
           std::filesystem::perms::others_read,
       false, " enthält Passwörter und ist auch für ", "/remove:g *S-1-1-0 /grant:r"},
      {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, true,
       " ist nur für den Eigentümer, SYSTEM und die Administratoren lesbar", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::permissions(m_config, c.mode);
    const ProgramRun run = Run(kConsoleProgram, {"--port", "COM254", "doctor", "--json"});
    std::optional<nlohmann::json> line;
    for (const std::string& text : OutputLines(run.out)) {
      const auto event = nlohmann::json::parse(text, nullptr, false);
      if (event.is_object() && event.value("check", "") == "conf.permissions") line = event;
    }
    ASSERT_TRUE(line.has_value()) << run.out << run.err;
    EXPECT_EQ(line->at("ok"), c.ok);
    EXPECT_EQ(line->at("needed"), false);
    const std::string text = line->at("text");
    EXPECT_EQ(text.find(WindowsPath(m_config)), 0u) << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    const std::string fix = line->at("fix");
    EXPECT_NE(fix.find(c.fix), std::string::npos) << fix;
    if (!c.ok) {
      EXPECT_EQ(fix.find("icacls \"" + WindowsPath(m_config) + "\" /inheritance:r"), 0u) << fix;
    }
  }
}

// `doctor --settings` with a folder of umlauts and a blank, typed in cmd.exe
// and handed over as UTF-16, checks that file: its port and its device name
// come back, not "will be created" for a mis-decoded name beside it.
TEST_F(WindowsProgram, DoctorChecksTheSettingsFileAnUmlautPathNames) {
  ProfileFolder profile;
  const std::filesystem::path folder = profile.Path() / std::filesystem::path(u8"Bäckerei Süd");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "fk.ini", std::ios::binary) << "$Path\r\nbak\\\r\n$Port\r\nCOM253\r\n$Name\r\nFKSUED\r\n";
  const std::string file = profile.Windows() + "\\" + PathText(std::filesystem::path(u8"Bäckerei Süd")) + "\\fk.ini";

  const ProgramRun run = Run(kConsoleProgram, {"--settings", file, "doctor", "--json"});
  std::optional<nlohmann::json> line;
  for (const std::string& text : OutputLines(run.out)) {
    const auto event = nlohmann::json::parse(text, nullptr, false);
    if (event.is_object() && event.value("check", "") == "settings") line = event;
  }
  ASSERT_TRUE(line.has_value()) << run.out << run.err;
  const std::string text = line->at("text");
  EXPECT_TRUE(line->at("ok").get<bool>()) << text;
  EXPECT_NE(text.find(file), std::string::npos) << text;
  EXPECT_NE(text.find("COM253"), std::string::npos) << text;
  EXPECT_NE(text.find("FKSUED"), std::string::npos) << text;
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"fk.ini"}) << "nothing created beside it";
  EXPECT_EQ(FileNames(profile.Path()), std::set<std::string>{PathText(std::filesystem::path(u8"Bäckerei Süd"))});
}

// ferrowick.conf as Notepad ("UTF-8 mit BOM") and PowerShell 5.1's `>`
// (UTF-16 LE, CR LF) save it: the Windows program logs in with it.
TEST_F(WindowsProgram, ConfSavedByWindowsEditorsIsRead) {
  StartServer();
  std::string text;
  {
    std::ifstream in(m_config, std::ios::binary);
    for (char c; in.get(c);) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  const std::u16string wide(text.begin(), text.end());  // the conf is ASCII
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + text},
      {"UTF-16 LE", Utf16FileBytes(wide)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(m_config, std::ios::binary | std::ios::trunc) << c.bytes;
    const ProgramRun run = Run(kConsoleProgram, {"server-check"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("Schlüssel = Wert"), std::string::npos) << run.err;
  }
}

// The warning Linux gives for a conf others may read comes on Windows from
// the access list, outside doctor too, with the icacls line that fixes it.
TEST_F(WindowsProgram, ConfThatOthersMayReadIsWarnedOfOnEveryRun) {
  StartServer();
  const struct {
    const char* name;
    std::filesystem::perms mode;
    bool warned;
  } cases[] = {
      {"Everyone may read", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                std::filesystem::perms::group_read | std::filesystem::perms::others_read, true},
      {"owner only", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::permissions(m_config, c.mode);
    const ProgramRun run = Run(kConsoleProgram, {"server-check"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string warning = WindowsPath(m_config) + " enthält Passwörter und ist auch für ";
    EXPECT_EQ(run.err.find(warning) != std::string::npos, c.warned) << run.err;
    EXPECT_EQ(run.err.find("icacls \"" + WindowsPath(m_config) + "\" /inheritance:r") != std::string::npos, c.warned) << run.err;
    EXPECT_EQ(run.err.find("chmod"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace fw::test
