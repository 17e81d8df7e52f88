#include "server/ftp_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/trace.h"
#include "tests/support/files.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_data.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr const char* kUser = "upload0001";
constexpr const char* kPassword = "Zq7#kW";

void SetModified(const fs::path& path, system_clock::time_point time) {
  timespec times[2];
  times[0].tv_sec = system_clock::to_time_t(time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The order in which the file system hands out the entries: what a server
// that does not sort (pure-ftpd) sends.
std::vector<std::string> DirectoryOrder(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(directory);
  return names;
}

// A server with the one account of these tests.
std::unique_ptr<FtpServer> StartWithAccount(bool writable, std::vector<FtpTestFile> files = {}) {
  FtpServerOptions options;
  options.accounts = {{kUser, kPassword, writable, std::move(files), {}, {}}};
  return FtpServer::Start(options);
}

// ---------------------------------------------------------------------------
// Listing: the same folder through every dialect the session reads.

struct ListingCase {
  const char* label;
  FtpServerProgram program;
  std::vector<std::string> disabled;
  // The scripted server's LIST and MLSD orders (the real ones sort LIST).
  std::vector<std::string> listOrder;
  std::vector<std::string> mlsdOrder;
  // The order List() must give: LIST's. Empty: by name, as both real
  // servers sort LIST (and NLST, where LIST is refused).
  std::vector<std::string> expectedOrder;
  bool sizes;  // whether the listing reports sizes (LIST and MLSD do, NLST does not)
};

class ListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, GivesNamesFolderFlagsSizesAndUtcTimesInListsOrder) {
  const ListingCase& param = GetParam();
  FtpServerOptions options;
  options.program = param.program;
  options.disabledCommands = param.disabled;
  options.script.listOrder = param.listOrder;
  options.script.mlsdOrder = param.mlsdOrder;
  // Created out of name order, so a sorting server and a client that keeps
  // creation order or sorts by itself cannot agree by chance.
  options.accounts = {{kUser, kPassword, false,
                       {{"zeta.bin", "zz"}, {"alpha.bin", "a"}, {"mid file.bin", "mmm"}},
                       {"folder"},
                       {}}};
  auto server = FtpServer::Start(options);
  const fs::path home = server->Home(kUser);
  const auto zetaTime = UtcTime(2024, 3, 7, 9, 5, 7);
  const auto alphaTime = UtcTime(2021, 11, 30, 23, 59, 58);
  const auto midTime = UtcTime(2025, 1, 2, 3, 4, 0);
  SetModified(home / "zeta.bin", zetaTime);
  SetModified(home / "alpha.bin", alphaTime);
  SetModified(home / "mid file.bin", midTime);

  FtpSession session(server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  auto listing = session.List();
  ASSERT_TRUE(listing) << listing.error().message;

  std::vector<std::string> expectedOrder = param.expectedOrder;
  if (expectedOrder.empty()) {
    expectedOrder = {"alpha.bin", "folder", "mid file.bin", "zeta.bin"};
    // Otherwise a server that gives directory order would pass by chance.
    ASSERT_NE(DirectoryOrder(home), expectedOrder);
  }
  std::vector<std::string> names;
  for (const auto& entry : *listing) names.push_back(entry.name);
  EXPECT_EQ(names, expectedOrder);

  for (const auto& entry : *listing) {
    SCOPED_TRACE(entry.name);
    if (entry.name == "folder") {
      EXPECT_TRUE(entry.isFolder);
      EXPECT_FALSE(entry.sizeBytes.has_value());
      continue;
    }
    EXPECT_FALSE(entry.isFolder);
    ASSERT_TRUE(entry.lastWrite.has_value());
    const auto expected = entry.name == "zeta.bin" ? zetaTime : entry.name == "alpha.bin" ? alphaTime : midTime;
    EXPECT_EQ(system_clock::to_time_t(*entry.lastWrite), system_clock::to_time_t(expected));
    if (param.sizes) {
      ASSERT_TRUE(entry.sizeBytes.has_value());
      EXPECT_EQ(*entry.sizeBytes, fs::file_size(home / entry.name));
    }
  }
  EXPECT_EQ(session.LoginCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, ListingTest,
    // pyftpdlib sorts LIST and NLST but sends MLSD in directory order;
    // pure-ftpd sorts LIST and sends MLSD in directory order. Only the
    // scripted server tells LIST's order from name order.
    ::testing::Values(
        ListingCase{"PyftpdlibMlsd", FtpServerProgram::kPyftpdlib, {}, {}, {}, {}, true},
        ListingCase{"PyftpdlibList", FtpServerProgram::kPyftpdlib, {"MLSD", "MLST"}, {}, {}, {}, true},
        ListingCase{"PyftpdlibNlst", FtpServerProgram::kPyftpdlib, {"MLSD", "MLST", "LIST"}, {}, {}, {}, false},
        ListingCase{"PureFtpdMlsd", FtpServerProgram::kPureFtpd, {}, {}, {}, {}, true},
        ListingCase{"ScriptedMlsd",
                    FtpServerProgram::kScripted,
                    {},
                    {"mid file.bin", "zeta.bin", "folder", "alpha.bin"},
                    {"alpha.bin", "zeta.bin", "mid file.bin", "folder"},
                    {"mid file.bin", "zeta.bin", "folder", "alpha.bin"},
                    true},
        ListingCase{"ScriptedListMdtm",
                    FtpServerProgram::kScripted,
                    {"MLSD"},
                    {"zeta.bin", "mid file.bin", "alpha.bin", "folder"},
                    {},
                    {"zeta.bin", "mid file.bin", "alpha.bin", "folder"},
                    true},
        // LIST refused: NLST's order, and MLSD still gives the facts.
        ListingCase{"ScriptedNlstMlsd",
                    FtpServerProgram::kScripted,
                    {"LIST"},
                    {"folder", "zeta.bin", "alpha.bin", "mid file.bin"},
                    {"mid file.bin", "alpha.bin", "zeta.bin", "folder"},
                    {"folder", "zeta.bin", "alpha.bin", "mid file.bin"},
                    true}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Uploads and downloads on both server programs.

class TransferTest : public ::testing::TestWithParam<FtpServerProgram> {
 protected:
  void SetUp() override {
    FtpServerOptions options;
    options.program = GetParam();
    options.accounts = {{kUser, kPassword, true, {}, {"DEVICE"}, {"locked"}}};
    m_server = FtpServer::Start(options);
  }

  std::unique_ptr<FtpServer> m_server;
};

TEST_P(TransferTest, StoresAndFetchesBigFilesOverOneLoginOneLevelAtATime) {
  FtpSession session(m_server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  EXPECT_FALSE(session.MakeFolder("DEVICE")) << "an existing folder is reported, the caller ignores it";
  ASSERT_TRUE(session.ChangeFolder("DEVICE"));
  ASSERT_TRUE(session.MakeFolder("logit"));
  ASSERT_TRUE(session.ChangeFolder("logit"));

  const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 1);
  ASSERT_TRUE(session.PutFromMemory("big.bin", AsBytes(big)));
  ASSERT_TRUE(session.PutFromMemory("empty.txt", {}));
  EXPECT_EQ(ReadWholeFile(m_server->Home(kUser) / "DEVICE" / "logit" / "big.bin"), big);
  EXPECT_TRUE(fs::exists(m_server->Home(kUser) / "DEVICE" / "logit" / "empty.txt"));
  EXPECT_EQ(fs::file_size(m_server->Home(kUser) / "DEVICE" / "logit" / "empty.txt"), 0u);

  // A second store under the same name replaces the first.
  const std::string second = RandomBytes(1000, 2);
  ASSERT_TRUE(session.PutFromMemory("big.bin", AsBytes(second)));
  EXPECT_EQ(ReadWholeFile(m_server->Home(kUser) / "DEVICE" / "logit" / "big.bin"), second);

  std::vector<std::uint8_t> buffer(4 * 1024 * 1024);
  std::uint64_t lastDone = 0;
  std::uint64_t lastTotal = 0;
  ASSERT_TRUE(session.PutFromMemory("again.bin", AsBytes(big)));
  auto got = session.Get("again.bin", buffer, [&](std::uint64_t done, std::uint64_t total) {
    lastDone = done;
    lastTotal = total;
  });
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(*got, big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), reinterpret_cast<const char*>(buffer.data())));
  EXPECT_EQ(lastDone, big.size());
  EXPECT_EQ(lastTotal, big.size());

  // Characters a URL would take apart reach the server as they are.
  const std::string oddName = "log #1 100%?.txt";
  ASSERT_TRUE(session.PutFromMemory(oddName, AsBytes("odd")));
  auto odd = session.Get(oddName, buffer);
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(*odd, 3u);

  // Nothing but the final names stays behind.
  std::vector<std::string> names = DirectoryOrder(m_server->Home(kUser) / "DEVICE" / "logit");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"again.bin", "big.bin", "empty.txt", oddName}));
  EXPECT_EQ(session.LoginCount(), 1);
}

TEST_P(TransferTest, PutFileSendsTheLocalFile) {
  const fs::path local = m_server->root() / "local.bin";
  const std::string content = RandomBytes(200000, 3);
  std::ofstream(local, std::ios::binary) << content;
  FtpSession session(m_server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  ASSERT_TRUE(session.PutFile("copy.bin", local));
  EXPECT_EQ(ReadWholeFile(m_server->Home(kUser) / "copy.bin"), content);

  auto missing = session.PutFile("none.bin", m_server->root() / "does-not-exist");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::kIoError);
  EXPECT_FALSE(fs::exists(m_server->Home(kUser) / "none.bin"));
}

TEST_P(TransferTest, RefusedStoreInAReadOnlyFolderCarriesTheReplyCode) {
  FtpSession session(m_server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  ASSERT_TRUE(session.ChangeFolder("locked"));
  auto stored = session.PutFromMemory("log.txt", AsBytes("log"));
  ASSERT_FALSE(stored);
  // pyftpdlib answers 550, pure-ftpd 553: the server's own code either way.
  EXPECT_GE(stored.error().number, 550) << stored.error().message;
  EXPECT_LE(stored.error().number, 559) << stored.error().message;
  EXPECT_FALSE(fs::exists(m_server->Home(kUser) / "locked" / "log.txt"));
  EXPECT_FALSE(fs::exists(m_server->Home(kUser) / "locked" / "log.txt.part"));
  auto folder = session.MakeFolder("inner");
  ASSERT_FALSE(folder);
  EXPECT_GE(folder.error().number, 500);
}

TEST_P(TransferTest, DownloadLargerThanTheBufferIsRefused) {
  const std::string content = RandomBytes(5000, 4);
  std::ofstream(m_server->Home(kUser) / "image.bin", std::ios::binary) << content;
  FtpSession session(m_server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  std::vector<std::uint8_t> buffer(4999, 0xEE);
  auto got = session.Get("image.bin", buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::kTooLarge) << got.error().message;
  // The session is still usable afterwards.
  buffer.resize(5000);
  auto again = session.Get("image.bin", buffer);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, 5000u);
  EXPECT_EQ(session.LoginCount(), 1);
}

TEST_P(TransferTest, MissingFileAndFolderAreNotFound) {
  FtpSession session(m_server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  std::vector<std::uint8_t> buffer(100);
  auto got = session.Get("absent.bin", buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::kNotFound) << got.error().message;
  EXPECT_EQ(got.error().number, 550);
  auto entered = session.ChangeFolder("absent");
  ASSERT_FALSE(entered);
  EXPECT_EQ(entered.error().number, 550);
}

INSTANTIATE_TEST_SUITE_P(Servers, TransferTest,
                         ::testing::Values(FtpServerProgram::kPyftpdlib, FtpServerProgram::kPureFtpd),
                         FtpServerProgramName);

// ---------------------------------------------------------------------------
// Sites that lie about sizes or cut transfers short: a download is whole only
// when it matches what the server said.

TEST(FtpSessionOddServer, DownloadsHeldToEverySizeTheServerGave) {
  struct Case {
    const char* label;
    FtpScript script;
    DownloadExpectation expected;
    std::optional<ErrorCode> error;  // none: the download is whole
  };
  const std::string content = RandomBytes(1000, 9);
  const auto listed = [](std::optional<std::uint64_t> size, UnknownSize unknown = UnknownSize::kRefuse) {
    DownloadExpectation expected;
    expected.listedBytes = size;
    expected.unknownSize = unknown;
    return expected;
  };
  std::vector<Case> cases(12);
  cases[0] = {"honest", {}, {}, std::nullopt};
  cases[1] = {"honest, listed size", {}, listed(1000), std::nullopt};
  cases[2].label = "226 after 100 bytes";
  cases[2].script.truncateAfter = {{"a.bin", 100}};
  cases[2].error = ErrorCode::kTransferIncomplete;
  cases[3].label = "SIZE too large";
  cases[3].script.sizeLies = {{"a.bin", 10}};
  cases[3].error = ErrorCode::kTransferIncomplete;
  // libcurl would stop reading at such a SIZE; the session reads on.
  cases[4].label = "SIZE too small";
  cases[4].script.sizeLies = {{"a.bin", -10}};
  cases[4].error = ErrorCode::kTransferIncomplete;
  cases[5].label = "grows while read";
  cases[5].script.growBy = {{"a.bin", 50}};
  cases[5].expected = listed(1000);
  cases[5].error = ErrorCode::kTransferIncomplete;
  cases[6].label = "no SIZE, 226 after 100 bytes, listed size";
  cases[6].script.refused = {"SIZE"};
  cases[6].script.truncateAfter = {{"a.bin", 100}};
  cases[6].expected = listed(1000);
  cases[6].error = ErrorCode::kTransferIncomplete;
  cases[7].label = "no SIZE, listed size";
  cases[7].script.refused = {"SIZE"};
  cases[7].expected = listed(1000);
  cases[8].label = "no size at all, accepted";
  cases[8].script.refused = {"SIZE"};
  cases[8].expected = listed(std::nullopt, UnknownSize::kAccept);
  cases[9].label = "no size at all, refused";
  cases[9].script.refused = {"SIZE"};
  cases[9].expected = listed(std::nullopt);
  cases[9].error = ErrorCode::kTransferIncomplete;
  cases[10].label = "listing and SIZE disagree";
  cases[10].expected = listed(999);
  cases[10].error = ErrorCode::kTransferIncomplete;
  // Understated, and longer than the buffer: more arrives than it holds.
  cases[11].label = "SIZE too small, longer than the buffer";
  cases[11].script.sizeLies = {{"a.bin", -10}};
  cases[11].script.growBy = {{"a.bin", 5000}};
  cases[11].error = ErrorCode::kTooLarge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FtpServerOptions options;
    options.program = FtpServerProgram::kScripted;
    options.script = c.script;
    options.accounts = {{kUser, kPassword, false, {{"a.bin", content}}, {}, {}}};
    auto server = FtpServer::Start(options);
    FtpSession session(server->Account(kUser), ShortFtpTimeouts());
    // A listing first leaves the connection in ASCII mode, where some
    // servers refuse SIZE.
    ASSERT_TRUE(session.List());
    std::vector<std::uint8_t> buffer(4096);
    std::uint64_t progressTotal = 0;
    auto got = session.Get("a.bin", buffer, [&](std::uint64_t, std::uint64_t total) { progressTotal = total; },
                           c.expected);
    if (!c.error) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*got)), content);
      if (c.expected.listedBytes || c.script.refused.empty()) {
        EXPECT_EQ(progressTotal, content.size());
      }
      continue;
    }
    ASSERT_FALSE(got) << "a download that does not match its sizes was taken as whole";
    EXPECT_EQ(got.error().code, *c.error) << got.error().message;
    EXPECT_NE(got.error().number, 0);
    if (c.label == std::string("no size at all, refused")) {
      EXPECT_EQ(server->LogText().find("RETR"), std::string::npos) << "a file of unknown length is not even read";
    }
  }
}

TEST(FtpSessionOddServer, NamesWithControlCharactersAreListedAsTheServerSentThem) {
  // A lone CR too: libcurl's ASCII listing would make it a line end.
  const std::vector<std::string> names = {"esc\x1b[2Jname.bin", "bel\x07.bin", "del\x7f.bin", "cr\rname.bin",
                                          "plain.bin"};
  FtpServerOptions options;
  options.program = FtpServerProgram::kScripted;
  options.script.listOrder = names;
  options.accounts = {{kUser, kPassword, false, {}, {}, {}}};
  for (const auto& name : names) options.accounts[0].files.push_back({name, "x"});
  auto server = FtpServer::Start(options);
  FtpSession session(server->Account(kUser), ShortFtpTimeouts());
  auto listing = session.List();
  ASSERT_TRUE(listing) << listing.error().message;
  std::vector<std::string> listed;
  for (const auto& entry : *listing) {
    listed.push_back(entry.name);
    // MLSD's facts found their entries, CR and all.
    EXPECT_EQ(entry.sizeBytes, std::optional<std::uint64_t>(1)) << ::testing::PrintToString(entry.name);
  }
  EXPECT_EQ(listed, names);

  // None of them goes into a command, and the session stays usable.
  std::vector<std::uint8_t> buffer(10);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(names[i]));
    auto got = session.Get(names[i], buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(got.error().message.find_first_of("\x1b\x07\x7f\r"), std::string::npos) << got.error().message;
  }
  auto plain = session.Get("plain.bin", buffer);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, 1u);
  EXPECT_EQ(server->LogText().find("RETR esc"), std::string::npos);
  EXPECT_EQ(session.LoginCount(), 1);
}

// ---------------------------------------------------------------------------
// Accounts that may not rename: drop boxes, and servers that will not rename
// onto an existing name.

TEST(FtpSessionRename, DropBoxFoundByARefusedRenameGetsEveryLaterFileDirectly) {
  FtpServerOptions options;
  options.program = FtpServerProgram::kScripted;
  FtpTestAccount account{kUser, kPassword, true, {}, {}, {}};
  account.dropBox = true;
  options.accounts = {account};
  auto server = FtpServer::Start(options);
  FtpSession session(server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  EXPECT_FALSE(session.StoresDirectly());

  // Not asked first: the first file goes to ".part", whose rename is refused;
  // the file is stored again under its name.
  ASSERT_TRUE(session.PutFromMemory("first.bin", AsBytes("one")));
  EXPECT_TRUE(session.StoresDirectly());
  ASSERT_TRUE(session.PutFromMemory("second.bin", AsBytes("two")));
  EXPECT_EQ(ReadWholeFile(server->Home(kUser) / "first.bin"), "one");
  EXPECT_EQ(ReadWholeFile(server->Home(kUser) / "second.bin"), "two");
  const std::string log = server->LogText();
  EXPECT_NE(log.find("DELE first.bin.part"), std::string::npos) << "the copy is removed where the server lets us";
  EXPECT_EQ(log.find("second.bin.part"), std::string::npos) << log;
  EXPECT_EQ(log.find("RNFR second"), std::string::npos) << log;
}

TEST(FtpSessionRename, AskingFirstTellsADropBoxFromAnOrdinaryAccount) {
  struct Case {
    const char* label;
    FtpServerProgram program;
    bool dropBox;
  };
  // proftpd refuses any command between RNFR and its RNTO: the question must
  // leave no rename pending, or entering the folder fails there.
  for (const Case& c : {Case{"pyftpdlib drop box", FtpServerProgram::kPyftpdlib, true},
                        Case{"scripted drop box", FtpServerProgram::kScripted, true},
                        Case{"pure-ftpd drop box", FtpServerProgram::kPureFtpd, true},
                        Case{"proftpd drop box", FtpServerProgram::kProftpd, true},
                        Case{"vsftpd drop box", FtpServerProgram::kVsftpd, true},
                        Case{"pyftpdlib ordinary", FtpServerProgram::kPyftpdlib, false},
                        Case{"scripted ordinary", FtpServerProgram::kScripted, false},
                        Case{"pure-ftpd ordinary", FtpServerProgram::kPureFtpd, false},
                        Case{"proftpd ordinary", FtpServerProgram::kProftpd, false},
                        Case{"vsftpd ordinary", FtpServerProgram::kVsftpd, false}}) {
    SCOPED_TRACE(c.label);
    FtpServerOptions options;
    options.program = c.program;
    FtpTestAccount account{kUser, kPassword, true, {}, {}, {}};
    account.dropBox = c.dropBox;
    options.accounts = {account};
    auto server = FtpServer::Start(options);
    FtpSession session(server->Account(kUser), ShortFtpTimeouts());
    ASSERT_TRUE(session.Connect());
    ASSERT_TRUE(session.MakeFolder("sub"));
    session.LearnRenameRights("sub");
    EXPECT_EQ(session.StoresDirectly(), c.dropBox);
    ASSERT_TRUE(session.ChangeFolder("sub"));
    ASSERT_TRUE(session.PutFromMemory("a.bin", AsBytes("first")));
    ASSERT_TRUE(session.PutFromMemory("a.bin", AsBytes("again")));
    EXPECT_EQ(DirectoryOrder(server->Home(kUser) / "sub"), (std::vector<std::string>{"a.bin"}));
    EXPECT_EQ(ReadWholeFile(server->Home(kUser) / "sub" / "a.bin"), "again");
    // The folder asked about is still there under its name.
    EXPECT_TRUE(fs::is_directory(server->Home(kUser) / "sub"));
  }
}

TEST(FtpSessionRename, RenameRefusedOntoAnExistingNameKeepsTheCompleteFile) {
  FtpServerOptions options;
  options.program = FtpServerProgram::kScripted;
  options.script.renameOntoExisting = false;
  options.accounts = {{kUser, kPassword, true, {{"log.txt", "complete"}}, {}, {}}};
  auto server = FtpServer::Start(options);
  FtpSession session(server->Account(kUser), ShortFtpTimeouts());
  ASSERT_TRUE(session.Connect());
  auto stored = session.PutFromMemory("log.txt", AsBytes("newer"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().number, 553) << stored.error().message;
  EXPECT_EQ(ReadWholeFile(server->Home(kUser) / "log.txt"), "complete");
  EXPECT_EQ(DirectoryOrder(server->Home(kUser)), (std::vector<std::string>{"log.txt"})) << "no .part left";
  EXPECT_FALSE(session.StoresDirectly()) << "renames work, only not onto an existing name";
  // A new name still goes through.
  ASSERT_TRUE(session.PutFromMemory("other.txt", AsBytes("x")));
  EXPECT_EQ(ReadWholeFile(server->Home(kUser) / "other.txt"), "x");
}

// ---------------------------------------------------------------------------
// Logins.

TEST(FtpSessionLogin, ServerThatDoesNotListenIsUnreachable) {
  FtpAccount account;
  account.host = "127.0.0.1";
  // A port that was free a moment ago: nothing listens there.
  auto server = StartWithAccount(false);
  account.port = server->port();
  server->Stop();
  account.user = kUser;
  account.password = kPassword;
  FtpSession session(account, ShortFtpTimeouts());
  auto connected = session.Connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().code, ErrorCode::kServerUnreachable);
  EXPECT_EQ(connected.error().number, 7) << connected.error().message;  // CURLE_COULDNT_CONNECT
  EXPECT_FALSE(session.ServerAnswered());
}

TEST(FtpSessionLogin, WrongPasswordIsRefusedWith530AndNeverShown) {
  auto server = StartWithAccount(false);
  FtpAccount account = server->Account(kUser);
  account.password = "wrong-Secret-77";
  FtpSession session(account, ShortFtpTimeouts());
  auto connected = session.Connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().code, ErrorCode::kServerUnreachable);
  EXPECT_EQ(connected.error().number, 530);
  EXPECT_TRUE(session.ServerAnswered());
  EXPECT_EQ(connected.error().message.find("wrong-Secret-77"), std::string::npos);
}

TEST(FtpSessionLogin, TraceShowsTheDialogueButNeverThePassword) {
  auto server = StartWithAccount(true, {{"a.bin", "x"}});
  const fs::path tracePath = server->root() / "trace.txt";
  {
    TraceLog trace(tracePath.string());
    FtpSession session(server->Account(kUser), ShortFtpTimeouts(), &trace);
    ASSERT_TRUE(session.Connect());
    ASSERT_TRUE(session.List());
    ASSERT_TRUE(session.PutFromMemory("b.bin", AsBytes("y")));
    FtpAccount wrong = server->Account(kUser);
    wrong.password = "Other#Secret";
    FtpSession refused(wrong, ShortFtpTimeouts(), &trace);
    EXPECT_FALSE(refused.Connect());
  }
  const std::string text = ReadWholeFile(tracePath);
  EXPECT_NE(text.find("USER upload0001"), std::string::npos) << text;
  EXPECT_NE(text.find("PASS ****"), std::string::npos);
  EXPECT_NE(text.find("RNTO b.bin"), std::string::npos);
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find("Other#Secret"), std::string::npos);
}

TEST(FtpSessionLogin, NamesThatAreNoSinglePathElementNeverReachTheServer) {
  auto server = StartWithAccount(true);
  FtpSession session(server->Account(kUser), ShortFtpTimeouts());
  std::vector<std::uint8_t> buffer(10);
  const std::vector<std::string> names = {"",          ".",           "..", "a/b", "/etc", "a\\b", "x\r\nDELE y",
                                          "x\rDELE y", "esc\x1b.bin", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto made = session.MakeFolder(name);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(session.ChangeFolder(name).error().code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(session.PutFromMemory(name, AsBytes("x")).error().code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(session.Get(name, buffer).error().code, ErrorCode::kInvalidArgument);
  }
  EXPECT_EQ(session.LoginCount(), 0);
}

// The device keeps a session waiting for minutes while it takes an image,
// and servers close a control connection that stood idle that long. The
// step after the pause finds the connection gone, logs in again and works
// in the folder the session had walked into; a connection the server still
// holds is used on, without a second login. The pause is real: the
// server's own timer has to strike.
TEST(FtpSessionPause, StepAfterAPauseWorksWhereTheSessionWasThoughTheServerClosedTheConnection) {
  struct Case {
    const char* label;
    std::chrono::seconds idleLimit;
    std::chrono::milliseconds pause;
    int logins;
  };
  const Case cases[] = {
      {"closed by the server", std::chrono::seconds(1), std::chrono::milliseconds(2500), 2},
      {"still held", std::chrono::seconds(30), std::chrono::milliseconds(1500), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FtpServerOptions options;
    options.accounts = {{kUser, kPassword, true, {}, {}, {}}};
    options.idleLimit = c.idleLimit;
    auto server = FtpServer::Start(options);
    const fs::path tracePath = server->root() / "trace.txt";
    {
      TraceLog trace(tracePath.string());
      FtpSession session(server->Account(kUser), ShortFtpTimeouts(), &trace);
      ASSERT_TRUE(session.Connect());
      ASSERT_TRUE(session.MakeAndEnterFolders({"DEVICE", "logit"}));
      std::this_thread::sleep_for(c.pause);
      const std::vector<std::uint8_t> bytes = {'l', 'o', 'g'};
      auto stored = session.PutFromMemory("after.txt", bytes);
      ASSERT_TRUE(stored) << stored.error().message;
      std::vector<std::uint8_t> back(16);
      auto got = session.Get("after.txt", back);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, 3u);
      EXPECT_EQ(session.LoginCount(), c.logins);
    }
    EXPECT_EQ(ReadWholeFile(server->Home(kUser) / "DEVICE" / "logit" / "after.txt"), "log");
    EXPECT_EQ(FileNames(server->Home(kUser) / "DEVICE" / "logit"), (std::set<std::string>{"after.txt"}));
    const std::string traced = ReadWholeFile(tracePath);
    EXPECT_EQ(traced.find("reconnect:") != std::string::npos, c.logins == 2) << traced;
  }
}

}  // namespace
}  // namespace fw::test
