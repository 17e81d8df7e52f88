#include "server/self_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/trace.h"
#include "server/update_trust.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ftp_server.h"
#include "tests/support/immutable.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_feedback.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::FtpTestFile;
using test::ReadWholeFile;

constexpr const char* kUpdateUser = "fwupdate";
constexpr const char* kUpdatePassword = "u9Tq2x";

// The text differs for each build and the script prints it, so both a byte comparison and a start
// show which build is installed.
std::string ProgramText(const std::string& build) { return "#!/bin/sh\necho build " + build + "\n"; }

void WriteFile(const fs::path& path, const std::string& content, fs::perms mode = fs::perms::owner_read |
                                                                                     fs::perms::owner_write) {
  // The stream closes at the end of this statement, so the file is complete before its mode is
  // set. Setting the mode explicitly also makes it independent of the umask.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, mode);
}

// What a program prints when it is started: proof that the file at the
// program path is a whole, runnable program.
std::string RunProgram(const fs::path& program) {
  const test::ProgramRun run = test::RunProgram({program.string()});
  // Error output is included, so a program that fails to run shows up as a difference from the
  // expected "build" line.
  return run.out + run.err;
}

// A temporary folder that plays the installed program's folder, with a
// small shell script as "the running program" at build 1410, and a second
// folder where the publisher keeps keys and signs releases.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_programFolder = m_scratch / "app";
    m_publisherFolder = m_scratch / "publisher";
    fs::create_directories(m_programFolder);
    fs::create_directories(m_publisherFolder);
    m_program = m_programFolder / "ferrowick";
    // Mode 0750 is compared again after an update, so a replacement that gave the new file some
    // fixed mode of its own would be noticed.
    WriteFile(m_program, ProgramText("1410"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    m_keys = test::MakeMinisignKeyPair(m_publisherFolder);
    m_state.programPath = m_program;
    // The check compares builds using this number, not the script's text, so the two have to be
    // kept in step by hand.
    m_state.programBuild = 1410;
  }

  // The environment belongs to the whole test process. A variable left set would make a later test
  // treat a release of the same name as already installed.
  void TearDown() override {
    ::unsetenv(kInstalledFileVariable);
    // The immutable attribute blocks deletion even for root, so it has to go while the fixture's
    // folders are still there, before the members are destroyed.
    for (const fs::path& path : m_immutable) test::ClearImmutable(path);
  }

  // The program file `name` as the publisher releases it: the bytes and the
  // minisign signature made in the publisher's folder.
  std::vector<FtpTestFile> Release(const std::string& name, const std::string& content,
                                   const test::MinisignSignOptions& options = {}) {
    // Element 0 is the program file and element 1 its signature; tests rely on this order when
    // they alter or drop one of them.
    return test::SignedRelease(m_keys, m_publisherFolder, name, content, options);
  }

  void StartServer(std::vector<FtpTestFile> files, test::FtpFault fault = {},
                   std::vector<std::string> folders = {}) {
    test::FtpServerOptions options;
    options.accounts = {{kUpdateUser, kUpdatePassword, false, std::move(files), std::move(folders), {}}};
    // Has to be read before the fault is moved into the options on the next line.
    m_serverFault = fault.mode;
    options.fault = std::move(fault);
    m_server = FtpServer::Start(std::move(options));
    m_settings = m_server->Settings(kUpdateUser, kUpdateUser);
    // Each start overwrites all settings, so a test that wants a different key or password has to
    // change it after this call.
    m_settings.updatePublicKey = m_keys.publicKeyLine;
  }

  // Puts `files` in place of the update account's files on the running
  // server, which serves what its folder holds at the time.
  void ServeFiles(const std::vector<FtpTestFile>& files) {
    const fs::path home = m_server->Home(kUpdateUser);
    for (const auto& entry : fs::directory_iterator(home)) fs::remove_all(entry.path());
    // No parent folders are created, so the files have to lie directly in the account's home
    // folder.
    for (const FtpTestFile& file : files) {
      WriteFile(home / file.path, file.content,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
  }

  // `name` signed by `signer` with the trusted comment a release of the
  // publisher's script carries: "file:<name>" and the `claims` (for
  // example "build:1411\tmin-build:1400"); no claims: minisign's default
  // comment, as every release before signed builds.
  std::vector<FtpTestFile> SignedBy(const test::MinisignKeyPair& signer, const std::string& name,
                                    const std::string& content, const std::string& claims) {
    test::MinisignSignOptions options;
    if (!claims.empty()) options.trustedComment = "timestamp:1797231516\tfile:" + name + "\t" + claims;
    return test::SignedRelease(signer, m_publisherFolder, name, content, options);
  }

  // Back to build 1410 as the next test step's starting point.
  void ReinstallBuild1410() {
    WriteFile(m_program, ProgramText("1410"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    m_state.programBuild = 1410;
    m_state.selfUpdateChecked = false;
    ::unsetenv(kInstalledFileVariable);
    m_feedback = std::make_unique<test::RecordingFeedback>();
  }

  long StoredFloor() {
    auto floor = UpdateTrustStore(m_trustFolder).Floor();
    EXPECT_TRUE(floor) << floor.error().message;
    return floor ? *floor : -1;
  }

  SelfUpdateResult Run() {
    SelfUpdateOptions options;
    options.timeouts.connect = std::chrono::seconds(5);
    options.timeouts.reply = std::chrono::seconds(10);
    options.timeouts.stall = std::chrono::seconds(10);
    options.trustFolder = m_trustFolder;
    return RunSelfUpdate(m_state, m_buffers.Transfer(), m_settings, *m_feedback, m_clock, m_trace.get(), options);
  }

  bool Immutable(const fs::path& path) {
    // A failure here means the attribute cannot be set in this environment; callers then skip
    // their test. Only paths that really were changed are remembered for release.
    if (!test::MakeImmutable(path)) return false;
    m_immutable.push_back(path);
    return true;
  }

  void ExpectUntouched() {
    EXPECT_EQ(ReadWholeFile(m_program), ProgramText("1410"));
    EXPECT_EQ(fs::status(m_program).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(RunProgram(m_program), "build 1410\n");
    // symlink_status looks at the name itself, so even a link pointing nowhere would count as a
    // leftover. The old program's file is not checked here, because one test leaves it in place on
    // purpose.
    EXPECT_FALSE(fs::exists(fs::symlink_status(NewProgramFile(m_program))));
  }

  bool Downloaded(const std::string& name) {
    // The search covers the log since the server started. "RETR 1411.bin" also matches the request
    // for 1411.bin.minisig, so a false result rules out both downloads.
    return m_server->LogText().find("RETR " + name) != std::string::npos;
  }

  test::ScratchFolder m_scratchFolder{"fw-selfupdate"};
  const fs::path m_scratch = m_scratchFolder.Path();
  fs::path m_programFolder;
  fs::path m_publisherFolder;
  // The program's state folder for what the self-update keeps: the floor
  // and the accepted key list.
  fs::path m_trustFolder = m_scratch / "state";
  fs::path m_program;
  std::vector<fs::path> m_immutable;
  test::MinisignKeyPair m_keys;
  std::unique_ptr<FtpServer> m_server;
  test::FtpFaultMode m_serverFault = test::FtpFaultMode::kNone;
  ServerSettings m_settings;
  ProgramState m_state;
  TransferBuffers m_buffers;
  std::unique_ptr<test::RecordingFeedback> m_feedback = std::make_unique<test::RecordingFeedback>();
  test::FakeClock m_clock;
  std::unique_ptr<TraceLog> m_trace;
};

TEST_F(SelfUpdateTest, AnyOtherBuildNumberReplacesTheProgramAndTheNewOneRuns) {
  // A newer build, an older one and two names that read as build 0: any number other than 1410
  // triggers the replacement, not just a higher one. "bin" is also shorter than the four
  // characters cut off as the extension.
  const std::vector<std::string> names = {"1411.bin", "1409.bin", "beta.bin", "bin"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The round before left its own release at the program path, while the state still says 1410.
    WriteFile(m_program, ProgramText("1410"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Leftovers of an earlier run, which the check clears first.
    WriteFile(OldProgramFile(m_program), "stale old program");
    WriteFile(NewProgramFile(m_program), "stale half download");
    if (!m_server) StartServer({});
    ServeFiles(Release(name, ProgramText(name)));
    // Cleared so that the check below shows this run set it.
    m_state.selfUpdateChecked = false;

    ASSERT_EQ(Run(), SelfUpdateResult::kReplaced) << m_feedback->NoteText();
    EXPECT_TRUE(m_state.selfUpdateChecked);
    EXPECT_TRUE(Downloaded(name));
    EXPECT_EQ(RunProgram(m_program), "build " + name + "\n");
    EXPECT_EQ(fs::status(m_program).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The replaced program is still there under its second name after the update; only the
    // clean-up at the next start removes it.
    EXPECT_EQ(ReadWholeFile(OldProgramFile(m_program)), ProgramText("1410"));
    EXPECT_FALSE(fs::exists(NewProgramFile(m_program)));
    ASSERT_FALSE(m_feedback->Messages().empty());
    EXPECT_EQ(m_feedback->Messages().back().text, "Programm upgedatet !!!");
    EXPECT_EQ(m_feedback->Messages().back().kind, MessageKind::kSuccess);

    // The next start clears the old program away, and only its own
    // leftovers: a shared folder's x.tmp of another program stays.
    WriteFile(m_programFolder / "x.tmp", "someone else's");
    WriteFile(m_programFolder / "xxx.tmp", "someone else's");
    RemoveSelfUpdateLeftovers(m_program);
    EXPECT_FALSE(fs::exists(OldProgramFile(m_program)));
    EXPECT_EQ(ReadWholeFile(m_programFolder / "x.tmp"), "someone else's");
    EXPECT_EQ(ReadWholeFile(m_programFolder / "xxx.tmp"), "someone else's");
    ::unsetenv(kInstalledFileVariable);
  }
}

TEST_F(SelfUpdateTest, TheSameBuildLeavesEverythingAsItIs) {
  // Listed in name order: a stray signature and a folder come first and
  // are passed over; of the program files only the first counts.
  std::vector<FtpTestFile> files = {{"0000.bin.minisig", "not a signature"}};
  for (const auto& file : Release("1410.bin", ProgramText("1410"))) files.push_back(file);
  for (const auto& file : Release("1411.bin", ProgramText("1411"))) files.push_back(file);
  // In name order the list begins with 0-archive, 0000.bin.minisig and 1410.bin. That makes
  // 1410.bin the first program file, equal to the running build, and the newer 1411.bin after it
  // plays no part.
  StartServer(files, {}, {"0-archive"});

  EXPECT_EQ(Run(), SelfUpdateResult::kUpToDate);
  EXPECT_TRUE(m_state.selfUpdateChecked);
  EXPECT_TRUE(m_feedback->Messages().empty());
  EXPECT_FALSE(Downloaded("1411.bin"));
  ExpectUntouched();
}

TEST_F(SelfUpdateTest, AFileNamedWithControlCharactersIsNoProgramFile) {
  // Listed first; it would read as build 0 and be offered as a new program.
  std::vector<FtpTestFile> files = {{"0000\x1b[2J\x07.bin", ProgramText("0")}};
  for (const auto& file : Release("1410.bin", ProgramText("1410"))) files.push_back(file);
  StartServer(files);

  EXPECT_EQ(Run(), SelfUpdateResult::kUpToDate);
  EXPECT_TRUE(m_feedback->Messages().empty());
  // The name holds an escape sequence and a bell character, which would act on a terminal if the
  // name were ever shown there.
  EXPECT_FALSE(Downloaded("0000\x1b[2J\x07.bin"));
  ExpectUntouched();
}

TEST_F(SelfUpdateTest, ARefusedReleaseLeavesTheProgramByteIdentical) {
  const test::MinisignKeyPair stranger = test::MakeMinisignKeyPair(m_publisherFolder, "stranger");
  test::MinisignSignOptions otherFile;
  otherFile.trustedComment = "timestamp:1797231516\tfile:1409.bin\thashed";
  test::FtpFault truncate;
  truncate.mode = test::FtpFaultMode::kTruncate;
  truncate.afterBytes = 10;
  truncate.names = {"1411.bin"};

  struct Case {
    const char* name;
    std::vector<FtpTestFile> files;
    std::string publicKey;  // "" keeps the publisher's
    test::FtpFault fault;
    std::string message;    // part of the message the user sees
  };
  std::vector<Case> cases;
  {
    auto files = Release("1411.bin", ProgramText("1411"));
    files[0].content = ProgramText("6666");
    cases.push_back({"tampered file", files, "", {}, "ungültige Signatur von 1411.bin"});
  }
  cases.push_back({"signed by another key", Release("1411.bin", ProgramText("1411")), stranger.publicKeyLine, {},
                   "ungültige Signatur von 1411.bin"});
  cases.push_back({"no signature", {Release("1411.bin", ProgramText("1411"))[0]}, "", {},
                   "keine Signatur 1411.bin.minisig"});
  cases.push_back({"download cut short by the server", Release("1411.bin", ProgramText("1411")), "", truncate,
                   "Download von 1411.bin"});
  cases.push_back({"signed for another file name", Release("1411.bin", ProgramText("1411"), otherFile), "", {},
                   "ungültige Signatur von 1411.bin"});
  {
    // An old, properly signed build offered under a new build number.
    auto files = Release("1409.bin", ProgramText("1409"));
    files[0].path = "1411.bin";
    files[1].path = "1411.bin.minisig";
    cases.push_back({"old build renamed", files, "", {}, "ungültige Signatur von 1411.bin"});
  }
  cases.push_back({"empty program file", Release("1411.bin", ""), "", {}, "Download von 1411.bin"});
  cases.push_back({"garbage signature file", {{"1411.bin", ProgramText("1411")}, {"1411.bin.minisig", "junk\n"}},
                   "", {}, "ungültige Signatur von 1411.bin"});
  cases.push_back({"no public key configured", Release("1411.bin", ProgramText("1411")), " ", {},
                   "kein öffentlicher Schlüssel"});
  cases.push_back({"malformed public key", Release("1411.bin", ProgramText("1411")), "RWQ-not-base64", {},
                   "öffentliche Schlüssel (update_public_key) ist ungültig"});
  {
    const test::MinisignKeyPair spare = test::MakeMinisignKeyPair(m_publisherFolder, "spare");
    const test::MinisignKeyPair another = test::MakeMinisignKeyPair(m_publisherFolder, "another");
    cases.push_back({"four public keys", Release("1411.bin", ProgramText("1411")),
                     m_keys.publicKeyLine + " " + stranger.publicKeyLine + " " + spare.publicKeyLine + " " +
                         another.publicKeyLine,
                     {}, "höchstens 3 sind erlaubt"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_feedback = std::make_unique<test::RecordingFeedback>();
    // One server serves the cases in turn; a fault needs its own.
    if (!m_server || c.fault.mode != test::FtpFaultMode::kNone || m_serverFault != test::FtpFaultMode::kNone) {
      StartServer({}, c.fault);
    }
    m_settings.updatePublicKey = m_keys.publicKeyLine;
    ServeFiles(c.files);
    if (!c.publicKey.empty()) m_settings.updatePublicKey = c.publicKey;

    EXPECT_EQ(Run(), SelfUpdateResult::kNotReplaced) << m_feedback->NoteText();
    ASSERT_EQ(m_feedback->Messages().size(), 1u) << m_feedback->NoteText();
    EXPECT_EQ(m_feedback->Messages()[0].kind, MessageKind::kFailure);
    EXPECT_NE(m_feedback->Messages()[0].text.find(c.message), std::string::npos) << m_feedback->Messages()[0].text;
    ExpectUntouched();
    EXPECT_FALSE(fs::exists(OldProgramFile(m_program)));
  }
}

TEST_F(SelfUpdateTest, AnOldProgramFileThatCannotBeRemovedStopsTheReplacementSafely) {
  struct Case {
    const char* name;
    bool makeImmutableFile;  // otherwise a folder that is not empty
  };
  // The immutable case comes last because a skip ends the whole test; the folder case has then
  // already run.
  for (const Case& c : {Case{"a folder with content", false}, Case{"an immutable file", true}}) {
    SCOPED_TRACE(c.name);
    m_feedback = std::make_unique<test::RecordingFeedback>();
    const fs::path oldFile = OldProgramFile(m_program);
    // The attribute has to be cleared before remove_all, which would otherwise throw on the
    // immutable file.
    for (const fs::path& path : m_immutable) test::ClearImmutable(path);
    m_immutable.clear();
    fs::remove_all(oldFile);
    if (c.makeImmutableFile) {
      WriteFile(oldFile, "old program still held");
      if (!Immutable(oldFile)) GTEST_SKIP() << "the immutable attribute is not available here";
    } else {
      // The inner folder matters: an empty folder could be removed as easily as a file.
      fs::create_directories(oldFile / "inside");
    }
    StartServer(Release("1411.bin", ProgramText("1411")));

    EXPECT_EQ(Run(), SelfUpdateResult::kNotReplaced);
    ASSERT_EQ(m_feedback->Messages().size(), 1u);
    EXPECT_NE(m_feedback->Messages()[0].text.find("bleibt unverändert"), std::string::npos)
        << m_feedback->Messages()[0].text;
    ExpectUntouched();
    // The obstacle is left where it was; the update gives up rather than clearing it by force.
    EXPECT_TRUE(fs::exists(oldFile));
  }
}

TEST_F(SelfUpdateTest, AProgramFolderThatCannotBeWrittenIsReportedBeforeAnyDownload) {
  // chattr +i on the folder: a real refusal the kernel gives root as well,
  // as a system-wide install gives an ordinary user.
  StartServer(Release("1411.bin", ProgramText("1411")));
  if (!Immutable(m_programFolder)) GTEST_SKIP() << "the immutable attribute is not available here";

  EXPECT_EQ(Run(), SelfUpdateResult::kNotReplaced);
  ASSERT_EQ(m_feedback->Messages().size(), 1u);
  EXPECT_NE(m_feedback->Messages()[0].text.find("keine Schreibrechte im Programmordner " + m_programFolder.string()),
            std::string::npos)
      << m_feedback->Messages()[0].text;
  // The missing rights are found before anything is transferred, so the user does not wait for a
  // download that could not be installed.
  EXPECT_FALSE(Downloaded("1411.bin"));
  ExpectUntouched();
}

TEST_F(SelfUpdateTest, WhenTheCheckCountsAsDone) {
  StartServer({});
  // No program path: the check has not run and the next operation tries again.
  m_state.programPath.clear();
  EXPECT_EQ(Run(), SelfUpdateResult::kNoProgramPath);
  EXPECT_FALSE(m_state.selfUpdateChecked);

  // An empty start folder: checked, nothing changes, nothing is shown.
  m_state.programPath = m_program;
  // The state now has a program path, so the check gets as far as the listing and finds no program
  // file there.
  EXPECT_EQ(Run(), SelfUpdateResult::kNoProgramFile);
  EXPECT_TRUE(m_state.selfUpdateChecked);

  // A refused login and a server that is gone count as checked as well.
  m_state.selfUpdateChecked = false;
  m_settings.updatePassword = "wrong";
  EXPECT_EQ(Run(), SelfUpdateResult::kNoConnection);
  EXPECT_TRUE(m_state.selfUpdateChecked);
  m_state.selfUpdateChecked = false;
  m_server->Stop();
  EXPECT_EQ(Run(), SelfUpdateResult::kNoConnection);
  EXPECT_TRUE(m_state.selfUpdateChecked);

  // One recorder served all four runs, so this covers the missing path, the empty folder, the
  // refused login and the stopped server together.
  EXPECT_TRUE(m_feedback->Messages().empty());
  ExpectUntouched();
}

// A site without a publisher and a program the package manager owns: the
// check is not even tried (no login), counts as done, and a newer build on
// the server stays where it is.
TEST_F(SelfUpdateTest, NoUpdateAccountOrAPackagedProgramSkipsTheCheck) {
  StartServer(Release("1411.bin", ProgramText("1411")));
  struct Case {
    const char* name;
    bool clearAccount;
    bool packaged;
    SelfUpdateResult expected;
  };
  for (const Case& c : {Case{"no update account", true, false, SelfUpdateResult::kNotConfigured},
                        Case{"packaged", false, true, SelfUpdateResult::kPackaged},
                        Case{"packaged without account", true, true, SelfUpdateResult::kPackaged}}) {
    SCOPED_TRACE(c.name);
    ServerSettings settings = m_settings;
    if (c.clearAccount) {
      settings.updateUser.clear();
      settings.updatePassword.clear();
      settings.updatePublicKey.clear();
    }
    m_state.selfUpdateChecked = false;
    m_state.installedByPackage = c.packaged;
    // Logins are counted, not the whole log compared: the server notes the
    // end of its start-up probe's connection whenever it gets round to it.
    const auto logins = [this] {
      const std::string log = m_server->LogText();
      std::size_t count = 0;
      for (auto at = log.find("<- USER"); at != std::string::npos; at = log.find("<- USER", at + 1)) ++count;
      return count;
    };
    const std::size_t loginsBefore = logins();
    EXPECT_EQ(RunSelfUpdate(m_state, m_buffers.Transfer(), settings, *m_feedback, m_clock, nullptr), c.expected);
    EXPECT_TRUE(m_state.selfUpdateChecked);
    EXPECT_EQ(logins(), loginsBefore) << "no login for a check that cannot apply";
  }
  m_state.installedByPackage = false;
  EXPECT_TRUE(m_feedback->Messages().empty());
  EXPECT_FALSE(Downloaded("1411.bin"));
  ExpectUntouched();
}

TEST_F(SelfUpdateTest, AFileInstalledJustNowIsNotInstalledAgain) {
  // The restarted program still says 1410 although the file was 1411.bin:
  // installing it again would restart it again, without end.
  StartServer(Release("1411.bin", ProgramText("1411")));
  ::setenv(kInstalledFileVariable, "1411.bin", 1);
  // The name in the environment equals the one offered, and that decides the result although
  // builds 1411 and 1410 differ.
  EXPECT_EQ(Run(), SelfUpdateResult::kUpToDate);
  // The reason goes into the notes, which are kept apart from the messages.
  EXPECT_NE(m_feedback->NoteText().find("1411.bin"), std::string::npos);
  EXPECT_FALSE(Downloaded("1411.bin"));
  ExpectUntouched();
}

TEST_F(SelfUpdateTest, TheDownloadMustBeWholeSignedAndNamedBeforeItCounts) {
  const std::string text = ProgramText("1411");
  const std::vector<std::uint8_t> image(text.begin(), text.end());
  const auto files = Release("1411.bin", text);
  auto key = ParseMinisignPublicKey(m_keys.publicKeyLine);
  auto signature = ParseMinisignSignature(files[1].content);
  ASSERT_TRUE(key);
  ASSERT_TRUE(signature);

  struct Case {
    const char* name;
    std::size_t received;
    std::size_t reported;
    const char* fileName;
    std::optional<ErrorCode> error;
  };
  const Case cases[] = {
      {"whole, size announced", image.size(), image.size(), "1411.bin", std::nullopt},
      {"whole, no size announced", image.size(), 0, "1411.bin", std::nullopt},
      {"server announced more", image.size(), image.size() + 1, "1411.bin", ErrorCode::kTransferIncomplete},
      {"server announced less", image.size(), image.size() - 1, "1411.bin", ErrorCode::kTransferIncomplete},
      {"nothing received", 0, 0, "1411.bin", ErrorCode::kTransferIncomplete},
      {"received short of no announcement", image.size() - 1, 0, "1411.bin", ErrorCode::kVerificationFailed},
      {"offered under another name", image.size(), image.size(), "1412.bin", ErrorCode::kVerificationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        VerifyDownloadedProgram(std::span(image).first(c.received), c.reported, std::span(&*key, 1), *signature, c.fileName);
    EXPECT_EQ(result.has_value(), !c.error.has_value());
    if (c.error && !result) {
      EXPECT_EQ(result.error().code, *c.error);
    }
  }
}

TEST_F(SelfUpdateTest, EachKeyOfUpdatePublicKeyMaySignARelease) {
  const test::MinisignKeyPair second = test::MakeMinisignKeyPair(m_publisherFolder, "second");
  StartServer({});
  for (const test::MinisignKeyPair* signer : {static_cast<const test::MinisignKeyPair*>(&m_keys), &second}) {
    SCOPED_TRACE(signer->publicKeyFile.string());
    ReinstallBuild1410();
    m_settings.updatePublicKey = second.publicKeyLine + "\t" + m_keys.publicKeyLine;
    ServeFiles(SignedBy(*signer, "1411.bin", ProgramText("1411"), "build:1411"));
    ASSERT_EQ(Run(), SelfUpdateResult::kReplaced) << m_feedback->NoteText();
    EXPECT_EQ(RunProgram(m_program), "build 1411\n");
  }
}

// The publisher set a floor of 1400 with an earlier release; whoever holds
// the update account's password can put any release back that was ever
// signed, but only those at or above the floor go in.
TEST_F(SelfUpdateTest, TheFloorRefusesReplayedBuildsAndLetsDeliberateRollbacksIn) {
  struct Step {
    const char* name;
    std::string fileName;
    std::string claims;     // the signed comment's fields besides file:
    const char* refusal;    // part of the message; nullptr: installed
    long floorAfter;
  };
  const Step steps[] = {
      {"a release that sets the floor", "1411.bin", "build:1411\tmin-build:1400", nullptr, 1400},
      {"a replayed build below the floor", "1300.bin", "build:1300",
       "1300.bin (Build 1300) ist älter als die mindestens verlangte Version (Build 1400)", 1400},
      {"a replayed release from before signed builds", "1300.bin", "",
       "gilt daher als älter als die mindestens verlangte Version (Build 1400)", 1400},
      {"a deliberate rollback above the floor", "1405.bin", "build:1405", nullptr, 1400},
      {"a rollback at the floor", "1400.bin", "build:1400", nullptr, 1400},
      {"a lower min-build does not lower the floor", "1406.bin", "build:1406\tmin-build:1200", nullptr, 1400},
      {"a signed build posing under another number", "1411.bin", "build:1300",
       "als Build 1300 signiert, der Dateiname nennt Build 1411", 1400},
      {"a floor above its own build", "1420.bin", "build:1420\tmin-build:1500", "mindestens Build 1500", 1400},
      {"a security fix raises the floor", "1412.bin", "build:1412\tmin-build:1412", nullptr, 1412},
      {"the rollback that was fine before", "1405.bin", "build:1405", "ist älter als die mindestens verlangte Version",
       1412},
  };
  StartServer({});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ReinstallBuild1410();
    // Each run is a new start of the program: the floor comes from the disk.
    const std::string content = ProgramText(step.fileName);
    ServeFiles(SignedBy(m_keys, step.fileName, content, step.claims));
    const std::size_t logBefore = m_server->LogText().size();
    const auto fetched = [&] {
      return m_server->LogText().substr(logBefore).find("RETR " + step.fileName + "\n") != std::string::npos;
    };

    if (step.refusal == nullptr) {
      ASSERT_EQ(Run(), SelfUpdateResult::kReplaced) << m_feedback->NoteText();
      EXPECT_EQ(RunProgram(m_program), "build " + step.fileName + "\n");
      EXPECT_TRUE(fetched());
    } else {
      ASSERT_EQ(Run(), SelfUpdateResult::kNotReplaced) << m_feedback->NoteText();
      ASSERT_EQ(m_feedback->Messages().size(), 1u);
      EXPECT_NE(m_feedback->Messages()[0].text.find(step.refusal), std::string::npos) << m_feedback->Messages()[0].text;
      ExpectUntouched();
      // Refused on its signature file alone: the program file is not fetched.
      EXPECT_FALSE(fetched());
    }
    EXPECT_EQ(StoredFloor(), step.floorAfter);
  }
}

// A site that came to 1410 through a program that knew no floor, or by
// hand, still takes the floor that the release of its own build carries.
TEST_F(SelfUpdateTest, TheReleaseOfTheRunningBuildSetsTheFloorItCarries) {
  const test::MinisignKeyPair stranger = test::MakeMinisignKeyPair(m_publisherFolder, "stranger");
  struct Case {
    const char* name;
    const test::MinisignKeyPair* signer;
    std::string claims;
    long floorAfter;
  };
  const Case cases[] = {
      {"signed by the publisher", &m_keys, "build:1410\tmin-build:1400", 1400},
      {"signed by a stranger", &stranger, "build:1410\tmin-build:1400", 0},
      {"signed for another build", &m_keys, "build:1409\tmin-build:1400", 0},
      {"no min-build", &m_keys, "build:1410", 0},
  };
  StartServer({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_trustFolder);
    ReinstallBuild1410();
    ServeFiles(SignedBy(*c.signer, "1410.bin", ProgramText("1410"), c.claims));
    EXPECT_EQ(Run(), SelfUpdateResult::kUpToDate);
    EXPECT_TRUE(m_feedback->Messages().empty());
    EXPECT_EQ(StoredFloor(), c.floorAfter);
    ExpectUntouched();
  }
  // Only the signature is read: the program file of one's own build is not.
  EXPECT_FALSE(Downloaded("1410.bin\n"));
}

TEST_F(SelfUpdateTest, ADamagedFloorFileStopsTheUpdateInsteadOfForgettingTheFloor) {
  StartServer(SignedBy(m_keys, "1300.bin", ProgramText("1300"), "build:1300"));
  fs::create_directories(m_trustFolder);
  for (const char* damaged : {"", "min-build:1x00\n"}) {
    SCOPED_TRACE(damaged);
    m_feedback = std::make_unique<test::RecordingFeedback>();
    std::ofstream(UpdateTrustStore(m_trustFolder).FloorFile(), std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_EQ(Run(), SelfUpdateResult::kNotReplaced);
    ASSERT_EQ(m_feedback->Messages().size(), 1u);
    EXPECT_NE(m_feedback->Messages()[0].text.find("Mindestversion nicht lesbar"), std::string::npos)
        << m_feedback->Messages()[0].text;
    ExpectUntouched();
  }
}

// The publisher rotates from the key of ferrowick.conf to a successor by a
// key list the old key signed, then signs releases with the successor only;
// key lists from anyone else, or older than the one held, change nothing.
TEST_F(SelfUpdateTest, AKeyListSignedByATrustedKeyRotatesTheKeys) {
  const test::MinisignKeyPair successor = test::MakeMinisignKeyPair(m_publisherFolder, "successor");
  const test::MinisignKeyPair stranger = test::MakeMinisignKeyPair(m_publisherFolder, "stranger");
  const std::string oldId = FormatKeyId(ParseMinisignPublicKey(m_keys.publicKeyLine)->keyId);
  m_trace = std::make_unique<TraceLog>(m_scratch / "trace.txt");

  // The key list `text` as keys.txt with its signature by `signer`.
  const auto keyList = [&](const test::MinisignKeyPair& signer, const std::string& text) {
    return test::SignedRelease(signer, m_publisherFolder, "keys.txt", text);
  };
  const std::string listV1 = "version:1\n" + successor.publicKeyLine + "\n";
  const std::string listV3 = "version:3\n" + successor.publicKeyLine + "\nretire:" + oldId + "\n";
  std::vector<FtpTestFile> tampered = keyList(m_keys, "version:9\n" + stranger.publicKeyLine + "\n");
  tampered[0].content = "version:9\n" + stranger.publicKeyLine + "\n" + m_keys.publicKeyLine + "\n";

  struct Step {
    const char* name;
    std::vector<FtpTestFile> list;              // keys.txt and its signature; none: the account has no list
    const test::MinisignKeyPair* releaseSigner;
    bool installed;
    long storedVersion;                         // the key list held afterwards
    const char* traced;                         // part of the trace's note; nullptr: none expected
  };
  const Step steps[] = {
      {"no list yet: the key of ferrowick.conf signs", {}, &m_keys, true, 0, "no key list on the server"},
      {"no list yet: the successor is a stranger", {}, &successor, false, 0, nullptr},
      {"the old key names the successor", keyList(m_keys, listV1), &successor, true, 1, "key list version 1 stored"},
      {"the old key still signs until it is retired", keyList(m_keys, listV1), &m_keys, true, 1,
       "key list version 1 ignored, version 1 is stored"},
      {"a stranger's key does not sign", keyList(m_keys, listV1), &stranger, false, 1, nullptr},
      {"a list signed by a stranger names the stranger",
       keyList(stranger, "version:5\n" + stranger.publicKeyLine + "\n"), &stranger, false, 1,
       "not signed by a trusted key"},
      {"a list altered after signing", tampered, &stranger, false, 1, "not signed by a trusted key"},
      {"an old-key list of the same version names the stranger",
       keyList(m_keys, "version:1\n" + stranger.publicKeyLine + "\n"), &stranger, false, 1,
       "key list version 1 ignored"},
      {"an old-key signature made for another file",
       [&] {
         test::MinisignSignOptions otherFile;
         otherFile.trustedComment = "timestamp:1797231516\tfile:notes.txt";
         return test::SignedRelease(m_keys, m_publisherFolder, "keys.txt",
                                    "version:2\n" + stranger.publicKeyLine + "\n", otherFile);
       }(),
       &stranger, false, 1, "its signature is for another file"},
      {"the successor retires the old key", keyList(successor, listV3), &m_keys, false, 3,
       "key list version 3 stored"},
      {"a lower version signed by the successor brings the old key back",
       keyList(successor, "version:2\n" + successor.publicKeyLine + "\n" + m_keys.publicKeyLine + "\n"), &m_keys,
       false, 3, "key list version 2 ignored, version 3 is stored"},
      {"the retired key can no longer rotate",
       keyList(m_keys, "version:4\n" + m_keys.publicKeyLine + "\n"), &m_keys, false, 3,
       "not signed by a trusted key"},
      {"the successor signs", {}, &successor, true, 3, nullptr},
  };
  StartServer({});
  int build = 1411;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ReinstallBuild1410();
    const std::string name = std::to_string(build++) + ".bin";
    std::vector<FtpTestFile> files = step.list;
    for (const FtpTestFile& file : SignedBy(*step.releaseSigner, name, ProgramText(name), "")) files.push_back(file);
    ServeFiles(files);
    const std::size_t traceBefore = ReadWholeFile(m_scratch / "trace.txt").size();

    if (step.installed) {
      ASSERT_EQ(Run(), SelfUpdateResult::kReplaced) << m_feedback->NoteText();
      EXPECT_EQ(RunProgram(m_program), "build " + name + "\n");
    } else {
      ASSERT_EQ(Run(), SelfUpdateResult::kNotReplaced) << m_feedback->NoteText();
      ASSERT_EQ(m_feedback->Messages().size(), 1u);
      EXPECT_NE(m_feedback->Messages()[0].text.find("vertraut werden nur die Schlüssel"), std::string::npos)
          << m_feedback->Messages()[0].text;
      ExpectUntouched();
    }
    auto stored = UpdateTrustStore(m_trustFolder).StoredKeyList();
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->version, step.storedVersion);
    if (step.traced != nullptr) {
      const std::string trace = ReadWholeFile(m_scratch / "trace.txt").substr(traceBefore);
      EXPECT_NE(trace.find(step.traced), std::string::npos) << trace;
    }
  }
  // The list held is the one the successor signed, whole.
  EXPECT_EQ(ReadWholeFile(UpdateTrustStore(m_trustFolder).KeyListFile()), listV3);
}

TEST_F(SelfUpdateTest, AReplacementRunningInAnotherProcessIsLeftAlone) {
  // Another process is half-way through its replacement and holds the lock.
  const int otherProcess = ::open(m_programFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(otherProcess, 0);
  // flock locks belong to the open file description, so this second descriptor conflicts with the
  // code under test even inside one process. The lock is on the program folder itself, and LOCK_NB
  // makes a lock already taken fail at once instead of blocking.
  ASSERT_EQ(::flock(otherProcess, LOCK_EX | LOCK_NB), 0);
  WriteFile(NewProgramFile(m_program), "half written by the other process");
  WriteFile(OldProgramFile(m_program), "the other process's old program");
  const std::string image = ProgramText("1411");

  // Both files look just like leftovers; only the lock shows that they are still in use, so the
  // clean-up must leave them.
  RemoveSelfUpdateLeftovers(m_program);
  const auto replaced =
      ReplaceProgramFile(m_program, {reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().message.find("ein anderer Ferrowick-Prozess"), std::string::npos) << replaced.error().message;
  EXPECT_EQ(ReadWholeFile(NewProgramFile(m_program)), "half written by the other process");
  EXPECT_EQ(ReadWholeFile(OldProgramFile(m_program)), "the other process's old program");
  EXPECT_EQ(RunProgram(m_program), "build 1410\n");

  ::close(otherProcess);
  // Closing the descriptor gave up the lock, so the same call that did nothing before now clears
  // both files.
  RemoveSelfUpdateLeftovers(m_program);
  EXPECT_FALSE(fs::exists(NewProgramFile(m_program)));
  EXPECT_FALSE(fs::exists(OldProgramFile(m_program)));
}

TEST_F(SelfUpdateTest, AFileNamePlantedAsSymbolicLinkIsNotWrittenThrough) {
  const fs::path victim = m_scratch / "victim";
  WriteFile(victim, "precious");
  fs::create_symlink(victim, NewProgramFile(m_program));
  const std::string image = ProgramText("1411");

  // Opening the planted name for writing in the ordinary way would follow the link and overwrite
  // the victim. The replacement must still succeed, not merely refuse.
  ASSERT_TRUE(ReplaceProgramFile(m_program, {reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}));
  EXPECT_EQ(ReadWholeFile(victim), "precious");
  EXPECT_EQ(RunProgram(m_program), "build 1411\n");
}

// The real `ferrowick`, copied into the program folder, updating itself on
// the command line.
TEST_F(SelfUpdateTest, TheCommandLineReplacesARunningFerrowickAndStartsTheNewProgram) {
  ASSERT_TRUE(fs::exists(FW_FERROWICK)) << "build the ferrowick target first: " << FW_FERROWICK;
  // Takes the place of the script from SetUp. From here on the build number is the real program's
  // own, which has to be 1410; the fixture's state plays no part in a child process.
  fs::copy_file(FW_FERROWICK, m_program, fs::copy_options::overwrite_existing);
  fs::permissions(m_program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::string original = ReadWholeFile(m_program);
  StartServer({});
  const fs::path config = m_scratch / "ferrowick.conf";
  WriteFile(config, m_server->ConfigText(kUpdateUser, kUpdateUser, m_keys.publicKeyLine));
  // Both configuration paths point into the scratch folder, so the result does not depend on
  // settings of the machine that runs the test.
  const std::vector<std::string> command = {m_program.string(), "--settings", (m_scratch / "fk.ini").string(),
                                            "--server-config", config.string(), "self-update"};
  test::ProgramRunOptions options;
  options.workingDirectory = m_scratch;
  options.timeout = std::chrono::seconds(60);

  // The same build: nothing to do.
  ServeFiles(Release("1410.bin", "#!/bin/sh\necho not to be installed\n"));
  test::ProgramRun run = test::RunProgram(command, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Build 1410 ist aktuell"), std::string::npos) << run.out;
  // The release served as 1410.bin has different content, so an unchanged file shows that the
  // build number alone decided against installing it.
  EXPECT_EQ(ReadWholeFile(m_program), original);

  // A tampered build: refused, status 1, the reason on stderr.
  auto tampered = Release("1411.bin", "#!/bin/sh\necho new program started with: \"$*\"\n");
  // Appended after signing, so the signature no longer fits the bytes.
  tampered[0].content += "# appended\n";
  ServeFiles(tampered);
  run = test::RunProgram(command, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("ungültige Signatur von 1411.bin"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(m_program), original);

  // A signed new build: installed, and the new program started with
  // --version in place of the old process.
  const std::string newProgram = "#!/bin/sh\necho new program started with: \"$*\"\n";
  ServeFiles(Release("1411.bin", newProgram));
  run = test::RunProgram(command, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Both lines arrive in one output stream and in this order. Text still buffered when a process
  // replaces itself is lost, so the message has to be written out before the new program starts.
  // The exit status checked above is the new program's.
  EXPECT_NE(run.out.find("Programm upgedatet !!!\nnew program started with: --version\n"), std::string::npos)
      << run.out << run.err;
  // Linux refuses to open a running executable for writing, so the path must have received a new
  // file rather than new content.
  EXPECT_EQ(ReadWholeFile(m_program), newProgram);
  // Still present because the script now installed only prints a line and does not run the
  // clean-up a real new build would.
  EXPECT_EQ(ReadWholeFile(OldProgramFile(m_program)), original);
  EXPECT_FALSE(fs::exists(NewProgramFile(m_program)));
}

// The publisher's scripts sign, the real `ferrowick` checks, each run a new
// process that finds the floor and the key list in its state folder: a
// floor of 1400 set by an earlier release keeps a validly signed 1300 out
// and lets 1405 in; after a key list signed by the old key names a new one,
// a build signed only by the new key goes in and a stranger's does not.
TEST_F(SelfUpdateTest, ThePublishersScriptsAndTheCommandLineAgreeOnFloorAndRotation) {
  ASSERT_TRUE(fs::exists(FW_FERROWICK)) << "build the ferrowick target first: " << FW_FERROWICK;
  const test::MinisignKeyPair successor = test::MakeMinisignKeyPair(m_publisherFolder, "successor");
  const test::MinisignKeyPair stranger = test::MakeMinisignKeyPair(m_publisherFolder, "stranger");
  StartServer({});
  const fs::path config = m_scratch / "ferrowick.conf";
  WriteFile(config, m_server->ConfigText(kUpdateUser, kUpdateUser, m_keys.publicKeyLine));
  const fs::path stateHome = m_scratch / "xdg-state";
  test::ProgramRunOptions options;
  options.workingDirectory = m_scratch;
  options.timeout = std::chrono::seconds(60);
  options.environment = {{"XDG_STATE_HOME", stateHome.string()}};
  const auto installFerrowick = [&] {
    fs::copy_file(FW_FERROWICK, m_program, fs::copy_options::overwrite_existing);
    fs::permissions(m_program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  };
  const auto selfUpdate = [&] {
    return test::RunProgram({m_program.string(), "--settings", (m_scratch / "fk.ini").string(), "--server-config",
                             config.string(), "self-update"},
                            options);
  };
  // A release as the publisher makes it: the file, then scripts/sign-release.
  const auto release = [&](const test::MinisignKeyPair& signer, const std::string& name,
                           const std::vector<std::string>& extra = {}) {
    const fs::path file = m_publisherFolder / name;
    WriteFile(file, "#!/bin/sh\necho build " + name + " started with: \"$*\"\n");
    std::vector<std::string> command = {std::string(FW_SOURCE_DIR) + "/scripts/sign-release", file.string(), "--key",
                                        signer.secretKeyFile.string()};
    command.insert(command.end(), extra.begin(), extra.end());
    const test::ProgramRun signing = test::RunProgram(command);
    EXPECT_EQ(signing.exitCode, 0) << signing.out << signing.err;
    return std::vector<FtpTestFile>{{name, ReadWholeFile(file)}, {name + ".minisig", ReadWholeFile(file.string() + ".minisig")}};
  };
  const std::string ownVersion = "(build " + std::to_string(kProgramBuild) + ")";
  const std::string original = ReadWholeFile(FW_FERROWICK);

  // An earlier release set the floor.
  installFerrowick();
  ServeFiles(release(m_keys, "1411.bin", {"--min-build", "1400"}));
  test::ProgramRun run = selfUpdate();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("build 1411.bin started with: --version"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(ReadWholeFile(stateHome / "ferrowick" / "update-floor"), "min-build:1400\n");

  // A replayed 1300, signed as it once was: refused, the program stays.
  installFerrowick();
  ServeFiles(release(m_keys, "1300.bin"));
  run = selfUpdate();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("1300.bin (Build 1300) ist älter als die mindestens verlangte Version (Build 1400)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadWholeFile(m_program) == original);
  run = test::RunProgram({m_program.string(), "--version"}, options);
  EXPECT_NE(run.out.find(ownVersion), std::string::npos) << run.out;

  // A deliberate rollback to 1405, above the floor: installed.
  ServeFiles(release(m_keys, "1405.bin"));
  run = selfUpdate();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("build 1405.bin started with: --version"), std::string::npos) << run.out << run.err;

  // The old key names the successor; its first release is signed by it alone.
  installFerrowick();
  const test::ProgramRun listed =
      test::RunProgram({std::string(FW_SOURCE_DIR) + "/scripts/sign-keys", "--key", m_keys.secretKeyFile.string(),
                        "--version", "1", "--out", (m_publisherFolder / "list").string(), successor.publicKeyFile.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  std::vector<FtpTestFile> files = {{"keys.txt", ReadWholeFile(m_publisherFolder / "list" / "keys.txt")},
                                    {"keys.txt.minisig", ReadWholeFile(m_publisherFolder / "list" / "keys.txt.minisig")}};
  for (const FtpTestFile& file : release(successor, "1412.bin")) files.push_back(file);
  ServeFiles(files);
  run = selfUpdate();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("neue Schlüsselliste Version 1 übernommen"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("build 1412.bin started with: --version"), std::string::npos) << run.out << run.err;

  // A stranger's key, beside the same list: refused.
  installFerrowick();
  files.resize(2);
  for (const FtpTestFile& file : release(stranger, "1413.bin")) files.push_back(file);
  ServeFiles(files);
  run = selfUpdate();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("vertraut werden nur die Schlüssel"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadWholeFile(m_program) == original);
}

TEST(BuildNumberTest, ReadsTheNameLessItsLastFourCharactersAsStrtolDoes) {
  struct Case {
    const char* name;
    long build;
  };
  // The last four characters go whatever they are, so "12345" gives 1 and "1410" leaves nothing,
  // hence 0; names shorter than four characters give 0 as well. The rest is read in base ten up to
  // the first character that does not fit: "14 10" gives 14 and "0x1f" gives 0, while leading
  // blanks and a sign are accepted.
  const Case cases[] = {
      {"1410.bin", 1410}, {"1411.exe", 1411}, {"1409.bin", 1409}, {"  1410.bin", 1410}, {"+1410.bin", 1410},
      {"-3.bin", -3},     {"1410x.bin", 1410}, {"14 10.bin", 14},  {"beta.bin", 0},     {"1410", 0},
      {".bin", 0},        {"bin", 0},          {"", 0},            {"12345", 1},        {"0x1f.bin", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildNumberFromFileName(c.name), c.build);
  }
}

}  // namespace
}  // namespace fw
