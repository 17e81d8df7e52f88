/*
 * Tests the check of the two server accounts at two levels: by calling CheckServerAccounts
 * directly, and by running the real program through a shell and judging its exit status and
 * printed lines. Each test starts its own FtpServer and takes the settings or the config text from
 * that object, then spoils single fields to provoke a failure. The expected report lines are
 * German and are matched literally, so a change of wording breaks these tests.
 */
#include "server/server_check.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/server_accounts.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::FtpServerOptions;

using namespace test::server_accounts;

// One flag drives both TLS options, so a test meets either a plain server or one set to require
// TLS, never one where TLS is optional.
std::unique_ptr<FtpServer> StartServer(bool tls = false) {
  FtpServerOptions options;
  options.tls = tls;
  options.tlsRequired = tls;
  options.accounts = {{kUploadUser, kUploadPassword, true, {}, {}, {}},
                      {kUpdateUser, kUpdatePassword, false, {{"1410.exe", "program"}}, {}, {}}};
  return FtpServer::Start(options);
}

struct ProgramRun {
  int status;
  std::string output;
};

// The program as a user runs it; stderr joins stdout.
ProgramRun RunFerrowick(const std::string& arguments) {
  // The shell splits this line, so a path placed in arguments must not contain blanks.
  const std::string command = std::string(FW_FERROWICK) + " " + arguments + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) output += chunk;
  // release() takes the pipe from the unique_ptr, otherwise its deleter would close it a second
  // time. All output has been read by now, so the child cannot hang on a full pipe while pclose
  // waits for it.
  const int status = ::pclose(pipe.release());
  // -1 lies outside the exit codes 0 to 255, so an abnormal end is never mistaken for a reported 0
  // or 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ServerCheck, ReportsReachableLoginAndTlsPerAccount) {
  auto server = StartServer();
  ServerSettings settings = server->Settings(kUploadUser, kUpdateUser);
  // Only the update login is spoiled; the upload result must stay good, which shows that the
  // accounts are judged separately.
  settings.updatePassword = "not-the-password";
  const auto checks = CheckServerAccounts(settings, nullptr);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].role, "upload");
  EXPECT_TRUE(checks[0].reachable);
  EXPECT_TRUE(checks[0].loginAccepted);
  EXPECT_FALSE(checks[0].tlsInUse);
  EXPECT_EQ(DescribeCheck(checks[0]), "Upload-Konto FKUPLOAD01: Server erreichbar ja, Anmeldung angenommen ja, TLS nein");
  EXPECT_EQ(checks[1].role, "update");
  EXPECT_TRUE(checks[1].reachable);
  EXPECT_FALSE(checks[1].loginAccepted);
  EXPECT_EQ(DescribeCheck(checks[1]).find("not-the-password"), std::string::npos);

  server->Stop();
  // These settings come without the wrong password, so the refused login below is due to the
  // stopped server alone.
  const auto away = CheckServerAccounts(server->Settings(kUploadUser, kUpdateUser), nullptr);
  for (const auto& check : away) {
    SCOPED_TRACE(check.role);
    EXPECT_FALSE(check.reachable);
    EXPECT_FALSE(check.loginAccepted);
  }
}

TEST(ServerCheck, CommandLineExitsZeroOnlyWhenEveryAccountSetUpLogsIn) {
  auto server = StartServer(true);
  const fs::path config = server->root() / "ferrowick.conf";
  const fs::path trace = server->root() / "trace.txt";
  std::ofstream(config) << server->ConfigText(kUploadUser, kUpdateUser, "RWQpublickey");
  // The later rewrites truncate the same file and so keep this owner-only mode.
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);

  const ProgramRun good = RunFerrowick("--server-config " + config.string() + " --trace " + trace.string() + " server-check");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("Upload-Konto FKUPLOAD01: Server erreichbar ja, Anmeldung angenommen ja, TLS ja"),
            std::string::npos)
      << good.output;
  EXPECT_NE(good.output.find("Update-Konto FKUPDATE1: Server erreichbar ja, Anmeldung angenommen ja, TLS ja"),
            std::string::npos)
      << good.output;

  ServerSettings wrong = server->Settings(kUploadUser, kUpdateUser);
  wrong.updatePassword = "Wrong-Pass-1";
  // The key completes the update group of user, password and key; without it the load would fail
  // before any login.
  wrong.updatePublicKey = "RWQpublickey";
  std::ofstream(config, std::ios::trunc) << FtpServer::ConfigText(wrong);
  const ProgramRun bad = RunFerrowick("--server-config " + config.string() + " server-check");
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find("Update-Konto FKUPDATE1: Server erreichbar ja, Anmeldung angenommen nein"), std::string::npos)
      << bad.output;

  // A site without a program publisher: the update account is reported as
  // not set up, and the upload account alone decides.
  ServerSettings noPublisher = server->Settings(kUploadUser);
  noPublisher.updateUser.clear();
  noPublisher.updatePassword.clear();
  noPublisher.updatePublicKey.clear();
  std::ofstream(config, std::ios::trunc) << FtpServer::ConfigText(noPublisher);
  const ProgramRun uploadOnly = RunFerrowick("--server-config " + config.string() + " server-check");
  EXPECT_EQ(uploadOnly.status, 0) << uploadOnly.output;
  EXPECT_NE(uploadOnly.output.find("Update-Konto: nicht eingerichtet"), std::string::npos) << uploadOnly.output;
  // With no update account left, a wrong upload password alone must turn the 0 of the run before
  // into 1.
  noPublisher.uploadPassword = "Wrong-Pass-1";
  std::ofstream(config, std::ios::trunc) << FtpServer::ConfigText(noPublisher);
  EXPECT_EQ(RunFerrowick("--server-config " + config.string() + " server-check").status, 1);

  std::ifstream in(trace);
  std::stringstream traced;
  traced << in.rdbuf();
  // Proves that the trace did record a login; the search for secrets below would also pass on an
  // empty trace.
  EXPECT_NE(traced.str().find("PASS ****"), std::string::npos);
  for (const std::string& text : std::vector<std::string>{good.output, bad.output, traced.str()}) {
    for (const char* secret : {kUploadPassword, kUpdatePassword, "Wrong-Pass-1"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
}  // namespace fw
