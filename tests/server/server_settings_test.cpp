/*
 * Checks how LoadServerSettings finds, reads and refuses a ferrowick.conf, using real files in a
 * scratch folder. The fixture first clears the environment variables the search depends on and
 * moves into an empty working folder. A test then writes a conf with Write, loads it either by
 * path or through the search, and compares the settings or pieces of the German error text. Most
 * confs start from CompleteText, a valid [server] section to which a test appends the lines it is
 * about. The environment and the working folder belong to the whole process, so tests of this
 * fixture must not run at the same time in one process.
 */
#include "server/server_settings.h"

#include "server/ftp_session.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/utf16_bytes.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Holds both comment characters, # and ;, so reading it back unchanged also shows that quotes keep
// them as part of the value.
constexpr const char* kUploadPassword = "Up#9;x";
constexpr const char* kUpdatePassword = "Pw-update-77";

// Nine lines ending in a line feed, so lines appended by a test still belong to [server] until a
// new section header. Port and tls differ from the defaults of 21 and off, which shows that they
// were really read. The host is a parameter so that a test with several files can tell which one
// was loaded.
std::string CompleteText(const std::string& host = "ftp.example.net") {
  return "[server]\n"
         "host = " + host + "\n"
         "port = 2121\n"
         "tls = required\n"
         "upload_user = FKUPLOAD01\n"
         "upload_password = \"" + std::string(kUploadPassword) + "\"\n"
         "update_user = FKUPDATE1\n"
         "update_password = " + std::string(kUpdatePassword) + "\n"
         "update_public_key = RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
}

// Environment variables and the working folder as a test needs them, put
// back afterwards.
class SettingsSearchTest : public ::testing::Test {
 protected:
  // Runs before each test with a new fixture object, so nothing a test writes or sets reaches the
  // next one. Within a test that loops over cases, files and variables do carry over.
  void SetUp() override {
    m_oldFolder = fs::current_path();
    for (const char* name : {"FERROWICK_CONFIG", "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied into a string before unsetenv, since the pointer from getenv may not
      // outlive a change to the environment. nullopt stands for a variable that was not set, which
      // differs from one set to an empty text.
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    fs::create_directories(m_scratch / "work");
    // From here on the bare name ferrowick.conf means a file in the scratch folder, not one that
    // happens to lie where the tests were started.
    fs::current_path(m_scratch / "work");
    ::setenv("HOME", (m_scratch / "home").c_str(), 1);
  }

  void TearDown() override {
    // Leaves the scratch folder first, because m_scratchFolder is destroyed only after TearDown
    // and should not be the current folder of the process by then.
    fs::current_path(m_oldFolder);
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Creates missing parent folders, replaces an earlier file of the same name and returns the path
  // for comparison. The default mode is 0600, because a file that group or others may read adds a
  // warning and would upset the tests that count warnings.
  fs::path Write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read |
                                                                                   fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the mode is set and the file is loaded. The length comes from the string, so the zero
    // bytes of UTF-16 text are written too.
    std::ofstream(path) << text;
    fs::permissions(path, mode);
    return path;
  }

  // Looks for the two password constants only, so a test must put them into its conf for this
  // check to mean anything.
  void ExpectNoSecret(const std::string& text) {
    EXPECT_EQ(text.find(kUploadPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(kUpdatePassword), std::string::npos) << text;
  }

  test::ScratchFolder m_scratchFolder{"fw-settings"};
  // Initialised from m_scratchFolder, so it must stay declared after it; members are built in the
  // order of their declaration.
  const fs::path m_scratch = m_scratchFolder.Path();
  fs::path m_oldFolder;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(SettingsSearchTest, ReadsEveryKey) {
  const fs::path file = Write(m_scratch / "work" / "ferrowick.conf", CompleteText());
  // With no path given and the variables cleared, the working folder is the first place that has a
  // file.
  auto settings = LoadServerSettings(std::nullopt);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->host, "ftp.example.net");
  EXPECT_EQ(settings->port, 2121);
  EXPECT_EQ(settings->tls, TlsMode::kRequired);
  EXPECT_EQ(settings->uploadUser, "FKUPLOAD01");
  EXPECT_EQ(settings->uploadPassword, kUploadPassword);
  EXPECT_EQ(settings->updateUser, "FKUPDATE1");
  EXPECT_EQ(settings->updatePassword, kUpdatePassword);
  EXPECT_EQ(settings->updatePublicKey, "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
  // The file was found through the working folder, yet source equals the path that Write built,
  // not just the bare file name.
  EXPECT_EQ(settings->source, file);
  EXPECT_TRUE(settings->warnings.empty());
}

// Each file carries its own host, so the host that comes back tells which place won. The home file
// stays throughout, as the last one left to find.
TEST_F(SettingsSearchTest, SearchOrderTakesTheFirstPlaceThatHasAFile) {
  const fs::path xdg = m_scratch / "xdg";
  const fs::path explicitFile = Write(m_scratch / "explicit.conf", CompleteText("explicit"));
  const fs::path environmentFile = Write(m_scratch / "environment.conf", CompleteText("environment"));
  Write(m_scratch / "work" / "ferrowick.conf", CompleteText("working-folder"));
  Write(xdg / "ferrowick" / "ferrowick.conf", CompleteText("xdg"));
  Write(m_scratch / "home" / ".config" / "ferrowick" / "ferrowick.conf", CompleteText("home-config"));

  struct Case {
    const char* label;
    bool withExplicit;
    bool withEnvironment;
    bool withWorkingFolder;
    bool withXdg;
    const char* expectedHost;
  };
  // Each row switches off one more place than the row before. The rows must keep this order,
  // because the loop deletes the working folder's file and never writes it again.
  const Case cases[] = {
      {"explicit beats everything", true, true, true, true, "explicit"},
      {"environment beats the working folder", false, true, true, true, "environment"},
      {"working folder beats XDG", false, false, true, true, "working-folder"},
      {"XDG_CONFIG_HOME", false, false, false, true, "xdg"},
      {"~/.config without XDG_CONFIG_HOME", false, false, false, false, "home-config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.withEnvironment) {
      ::setenv("FERROWICK_CONFIG", environmentFile.c_str(), 1);
    } else {
      ::unsetenv("FERROWICK_CONFIG");
    }
    if (c.withXdg) {
      ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    // Runs for the last two rows; the second time the file is already gone, and fs::remove then
    // just returns false.
    if (!c.withWorkingFolder) fs::remove(m_scratch / "work" / "ferrowick.conf");
    auto settings = LoadServerSettings(c.withExplicit ? std::optional<fs::path>(explicitFile) : std::nullopt);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->host, c.expectedHost);
  }
}

TEST_F(SettingsSearchTest, MissingFileNamesEveryPlaceItLooked) {
  ::setenv("XDG_CONFIG_HOME", (m_scratch / "xdg").c_str(), 1);
  auto settings = LoadServerSettings(std::nullopt);
  // The system-wide path is the one place the fixture cannot redirect. On a machine that has a
  // loadable file there, the search succeeds and the test has nothing to check.
  if (settings && settings->source == "/etc/ferrowick/ferrowick.conf") GTEST_SKIP() << "this machine has one";
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().code, ErrorCode::kConfigMissing);
  const std::string& message = settings.error().message;
  for (const std::string& place : {std::string("ferrowick.conf (Arbeitsordner)"),
                                  (m_scratch / "xdg" / "ferrowick" / "ferrowick.conf").string(),
                                  std::string("/etc/ferrowick/ferrowick.conf")}) {
    EXPECT_NE(message.find(place), std::string::npos) << place << " missing from: " << message;
  }
}

TEST_F(SettingsSearchTest, NamedFileThatIsMissingIsAnErrorNotAFallBack) {
  // A complete conf that the search would find, so an error below proves that a named file which
  // is missing stops the search.
  Write(m_scratch / "work" / "ferrowick.conf", CompleteText());
  auto named = LoadServerSettings(m_scratch / "typo.conf");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().code, ErrorCode::kConfigMissing);
  // The bracket after the path tells the user which setting holds the wrong name: the option here,
  // the environment variable below.
  EXPECT_NE(named.error().message.find("typo.conf (--server-config)"), std::string::npos) << named.error().message;

  ::setenv("FERROWICK_CONFIG", (m_scratch / "gone.conf").c_str(), 1);
  auto fromEnvironment = LoadServerSettings(std::nullopt);
  ASSERT_FALSE(fromEnvironment);
  EXPECT_NE(fromEnvironment.error().message.find("gone.conf ($FERROWICK_CONFIG)"), std::string::npos)
      << fromEnvironment.error().message;
}

// The host and the upload account are required; the update account and its
// key are optional, but only as a group of three.
TEST_F(SettingsSearchTest, RequiredKeysAndTheUpdateGroup) {
  // Has neither port nor tls, so the cases that load also show that both may be left out.
  const std::string base = "[server]\nhost = ftp.example.net\nupload_user = FKUPLOAD01\nupload_password = pw\n";
  const std::string updateUser = "update_user = FKUPDATE1\n";
  // Uses the constant that ExpectNoSecret looks for, so an error that quoted this value would be
  // noticed.
  const std::string updatePassword = "update_password = " + std::string(kUpdatePassword) + "\n";
  const std::string updateKey = "update_public_key = RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
  struct Case {
    const char* name;
    std::string text;
    bool loads;
    // Both lists are searched as plain substrings of the whole message, which also contains the
    // path of the file. The file name must therefore not contain a key listed in notNamed.
    std::vector<std::string> named;     // keys the error names
    std::vector<std::string> notNamed;  // keys it must not name
  };
  const std::vector<Case> cases = {
      {"no update keys", base, true, {}, {}},
      {"all three", base + updateUser + updatePassword + updateKey, true, {}, {}},
      {"empty update keys count as unset", base + "update_user =\nupdate_password =\nupdate_public_key =\n", true, {}, {}},
      {"key missing", base + updateUser + updatePassword, false, {"update_public_key"}, {"upload_password"}},
      {"only the user", base + updateUser, false, {"update_password", "update_public_key"}, {}},
      {"only the key", base + updateKey, false, {"update_user", "update_password"}, {}},
      {"upload password empty",
       "[server]\nhost = ftp.example.net\nupload_user = FKUPLOAD01\nupload_password =\n" + updateUser + updatePassword,
       false, {"upload_password"}, {"update_user"}},
      {"no host", "[server]\nupload_user = FKUPLOAD01\nupload_password = pw\n", false, {"host"}, {"upload_user"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write(m_scratch / "case.conf", c.text);
    auto settings = LoadServerSettings(file);
    ASSERT_EQ(static_cast<bool>(settings), c.loads) << (settings ? std::string() : settings.error().message);
    if (c.loads) {
      // The expected answer comes from the text itself: "update_user = FK" occurs only where the
      // user has a value. Thus "all three" expects true, while "empty update keys count as unset"
      // expects false.
      EXPECT_EQ(settings->HasUpdateAccount(), c.text.find("update_user = FK") != std::string::npos);
      continue;
    }
    // A file that lacks required keys reports the same code as a file that does not exist; only
    // the message tells them apart.
    EXPECT_EQ(settings.error().code, ErrorCode::kConfigMissing);
    const std::string& message = settings.error().message;
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    for (const auto& key : c.named) EXPECT_NE(message.find(key), std::string::npos) << key << ": " << message;
    for (const auto& key : c.notNamed) EXPECT_EQ(message.find(key), std::string::npos) << key << ": " << message;
    ExpectNoSecret(message);
  }
}

TEST_F(SettingsSearchTest, FileThatOthersMayReadGetsAWarningWithoutThePassword) {
  // Mode 0644. The file still loads, and its mode alone gives the one warning, since the same text
  // with mode 0600 below gives none.
  const fs::path open = Write(m_scratch / "open.conf", CompleteText(),
                              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
  auto settings = LoadServerSettings(open);
  ASSERT_TRUE(settings) << settings.error().message;
  ASSERT_EQ(settings->warnings.size(), 1u);
  EXPECT_NE(settings->warnings.front().find("chmod 600"), std::string::npos);
  ExpectNoSecret(settings->warnings.front());

  const fs::path closed = Write(m_scratch / "closed.conf", CompleteText());
  auto quiet = LoadServerSettings(closed);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->warnings.empty());
}

TEST_F(SettingsSearchTest, CommentsQuotesAndDefaults) {
  // Section and key names are matched without regard to case. A # or ; after a blank starts a
  // comment, so the host ends before "# g_serverHost", but inside an unquoted word it is kept, so
  // "a#b;c" is read whole. Quotes also keep the blank at the end of the value, and the comment
  // after the closing quote is dropped.
  const fs::path file = Write(m_scratch / "commented.conf",
                              "# the server of the service bench\n"
                              "; another comment\n"
                              "[other]\nhost = not-this-one\n"
                              "[Server]\n"
                              "  HOST = ftp.example.net   # g_serverHost\n"
                              "upload_user = FKUPLOAD01 ; the upload account\n"
                              "upload_password = a#b;c\n"
                              "update_user = FKUPDATE1\n"
                              "update_password = \"with # and ; and blanks \"  # quoted\n"
                              "update_public_key = KEY\n"
                              "tls_ca_file = ca.pem\n");
  auto settings = LoadServerSettings(file);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->host, "ftp.example.net");
  EXPECT_EQ(settings->port, 21);
  EXPECT_EQ(settings->tls, TlsMode::kOff);
  EXPECT_EQ(settings->uploadUser, "FKUPLOAD01");
  EXPECT_EQ(settings->uploadPassword, "a#b;c");
  EXPECT_EQ(settings->updatePassword, "with # and ; and blanks ");
  // A relative path is taken from the folder of the conf, not from the working folder, which is
  // m_scratch / "work" here.
  EXPECT_EQ(settings->tlsCaFile, m_scratch / "ca.pem");
  // The key outside [server] is not taken, and the user hears of it.
  ASSERT_EQ(settings->warnings.size(), 1u);
  EXPECT_NE(settings->warnings.front().find("außerhalb von [server]"), std::string::npos);
}

// Slow sites wait longer; a conf without the keys waits as before.
TEST_F(SettingsSearchTest, TimeOutsAreOptionalSecondsWithTodaysDefaults) {
  struct Case {
    const char* lines;
    long connect, reply, stall;
  };
  // Each key falls back on its own: the last row sets only stall and keeps 10 and 30 for the
  // others. Its value of 1 is also the smallest one accepted, as 0 is refused in
  // BadValuesAreRefusedWithTheirPlace.
  const Case cases[] = {
      {"", 10, 30, 30},
      {"connect_timeout = 45\nreply_timeout = 120\nstall_timeout = 90\n", 45, 120, 90},
      {"stall_timeout = 1   # a fast line\n", 10, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const fs::path file = Write(m_scratch / "timeouts.conf", CompleteText() + "\n" + c.lines);
    auto settings = LoadServerSettings(file);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->timeouts.connect.count(), c.connect);
    EXPECT_EQ(settings->timeouts.reply.count(), c.reply);
    EXPECT_EQ(settings->timeouts.stall.count(), c.stall);
    // Shows that the timeout keys are known to the reader and do not just happen to leave the
    // defaults in place.
    for (const auto& warning : settings->warnings) EXPECT_EQ(warning.find("unbekannter Schlüssel"), std::string::npos) << warning;
    // Every session made from the settings waits as they say.
    EXPECT_EQ(MakeAccount(*settings, "user", "pw").timeouts.stall.count(), c.stall);
  }
}

// [site] says how the site works beyond its accounts; both switches are off
// unless the file says otherwise, and a slip is refused, not taken as off.
TEST_F(SettingsSearchTest, SiteSectionSwitchesAreOffByDefaultAndStrict) {
  struct Case {
    const char* lines;
    bool loads;
    bool queue;
    bool historyUpload;
    const char* message;  // for a refused file
  };
  // The third row mixes upper and lower case in section, key and value and must still switch the
  // queue on. The last two rows use words that other programs accept as "on"; they must stop the
  // load.
  const Case cases[] = {
      {"", true, false, false, ""},
      {"[site]\noffline = queue\nhistory_upload = on\n", true, true, true, ""},
      {"[Site]\nOFFLINE = Queue\nhistory_upload = off\n", true, true, false, ""},
      {"[site]\noffline = off\n", true, false, false, ""},
      {"[site]\noffline = yes\n", false, false, false, "offline muss „queue“ oder „off“ sein"},
      {"[site]\nhistory_upload = 1\n", false, false, false, "history_upload muss „on“ oder „off“ sein"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // The appended [site] header ends the [server] section, so the keys below it belong to the
    // site.
    const fs::path file = Write(m_scratch / "site.conf", CompleteText() + "\n" + c.lines);
    auto settings = LoadServerSettings(file);
    ASSERT_EQ(static_cast<bool>(settings), c.loads) << (settings ? "" : settings.error().message);
    if (!settings) {
      EXPECT_NE(settings.error().message.find(c.message), std::string::npos) << settings.error().message;
      continue;
    }
    EXPECT_EQ(settings->queueWhenOffline, c.queue);
    EXPECT_EQ(settings->historyUpload, c.historyUpload);
    // The [site] keys are no keys outside [server].
    for (const auto& warning : settings->warnings) EXPECT_EQ(warning.find("außerhalb"), std::string::npos) << warning;
  }
}

// The actual fault is named: a folder where the file belongs, the keys above
// the [server] line, a file too large to be one.
TEST_F(SettingsSearchTest, FaultsOfTheFileAreNamedAsTheyAre) {
  // A folder under the name of the conf exists, so it must not be reported as missing.
  fs::create_directories(m_scratch / "folder.conf");
  auto folder = LoadServerSettings(m_scratch / "folder.conf");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find("ist ein Ordner"), std::string::npos) << folder.error().message;

  // The [server] section itself has only a port, so the three required keys are lacking there. The
  // message must instead say that they stand outside the section, listed in the order of the file.
  const fs::path above = Write(m_scratch / "above.conf",
                               "host = ftp.example.net\nupload_user = U\nupload_password = P\n[server]\nport = 21\n");
  auto keysAbove = LoadServerSettings(above);
  ASSERT_FALSE(keysAbove);
  EXPECT_NE(keysAbove.error().message.find("host, upload_user, upload_password steht außerhalb von [server]"),
            std::string::npos)
      << keysAbove.error().message;

  // 70 * 1024 is 71680 bytes of #, which alone exceeds the limit of 65536. They would otherwise be
  // a harmless comment line, so size is the only fault of this file.
  const fs::path huge = Write(m_scratch / "huge.conf", CompleteText() + std::string(70 * 1024, '#'));
  auto tooLarge = LoadServerSettings(huge);
  ASSERT_FALSE(tooLarge);
  EXPECT_NE(tooLarge.error().message.find("größer als 65536 Bytes"), std::string::npos) << tooLarge.error().message;
}

TEST_F(SettingsSearchTest, BadValuesAreRefusedWithTheirPlace) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // Most rows repeat or add a single key after a valid section, so a good value higher up must not
  // hide a bad one below. Numbers must be whole and in range: "21x" and "30s" fail for what
  // follows the digits, and 99999999999 gets the same message as 0.
  const Case cases[] = {
      {"tls = sometimes\n", "tls muss „off“ oder „required“ sein"},
      {"port = 0\n", "port muss eine Zahl von 1 bis 65535 sein"},
      {"port = 21x\n", "port muss eine Zahl von 1 bis 65535 sein"},
      {"port = 70000\n", "port muss eine Zahl von 1 bis 65535 sein"},
      {"no equals sign\n", "Zeile 11: erwartet wird Schlüssel = Wert"},
      {"upload_password = \"open\n", "das schließende Anführungszeichen fehlt"},
      {"connect_timeout = 0\n", "connect_timeout muss eine ganze Zahl von Sekunden ab 1 sein"},
      {"reply_timeout = -5\n", "reply_timeout muss eine ganze Zahl von Sekunden ab 1 sein"},
      {"stall_timeout = 2.5\n", "stall_timeout muss eine ganze Zahl von Sekunden ab 1 sein"},
      {"stall_timeout = 30s\n", "stall_timeout muss eine ganze Zahl von Sekunden ab 1 sein"},
      {"connect_timeout = 99999999999\n", "connect_timeout muss eine ganze Zahl von Sekunden ab 1 sein"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path file = Write(m_scratch / "bad.conf", CompleteText() + "\n" + c.line);
    auto settings = LoadServerSettings(file);
    ASSERT_FALSE(settings);
    EXPECT_NE(settings.error().message.find(c.expected), std::string::npos) << settings.error().message;
    // The valid passwords stand further up in the same file, and an error about another line must
    // not carry them along.
    ExpectNoSecret(settings.error().message);
  }
}

// What Notepad ("UTF-8 mit BOM", "UTF-16") and PowerShell 5.1's `>` (UTF-16,
// CR LF) make of a ferrowick.conf; the first line was refused as
// "erwartet wird Schlüssel = Wert" while the mark was taken for text.
TEST_F(SettingsSearchTest, WindowsEditorEncodingsAreRead) {
  std::string crlf;
  // Turns each line feed into CR LF, so a carriage return left at the end of a value would make
  // the comparisons of host and key below fail.
  for (const char c : CompleteText()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Widens byte by byte, which gives the right characters only while CompleteText stays within
  // ASCII.
  const std::u16string wide(crlf.begin(), crlf.end());  // the text is ASCII
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + CompleteText()},
      {"UTF-16 little endian, CR LF", test::Utf16FileBytes(wide)},
      {"UTF-16 big endian, CR LF", test::Utf16FileBytes(wide, test::Utf16Order::kBigEndian)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the file of the previous case, so the same search finds each encoding in turn.
    Write(m_scratch / "work" / "ferrowick.conf", c.bytes);
    auto settings = LoadServerSettings(std::nullopt);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->host, "ftp.example.net");
    EXPECT_EQ(settings->uploadPassword, kUploadPassword);
    EXPECT_EQ(settings->updatePublicKey, "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
    EXPECT_TRUE(settings->warnings.empty());
  }
}

TEST_F(SettingsSearchTest, BrokenUtf16IsRefusedNamingUtf16AndTheFix) {
  // The extra "h" is a single byte, while UTF-16 needs two for a unit. The ten characters make 20
  // bytes, so the last unit is cut in half and the file cannot be decoded whole.
  const fs::path file = Write(m_scratch / "work" / "ferrowick.conf", test::Utf16FileBytes(u"[server]\r\n") + "h");
  auto settings = LoadServerSettings(std::nullopt);
  ASSERT_FALSE(settings);
  EXPECT_NE(settings.error().message.find(file.string()), std::string::npos) << settings.error().message;
  EXPECT_NE(settings.error().message.find("UTF-16"), std::string::npos) << settings.error().message;
  // The message must also name the encoding to save the file in, quoted the German way.
  EXPECT_NE(settings.error().message.find("„UTF-8“"), std::string::npos) << settings.error().message;
}

}  // namespace
}  // namespace fw
