#include "operations/install_firmware.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/serial_port_posix.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_data.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

// Both values must agree with the identity in Device(): the same digits there, written with
// spaces. They also serve as the name and password of the FTP account that the install logs in to.
constexpr const char* kDeviceFolder = "123456789A";
constexpr const char* kDevicePassword = "A1A2A3A4A5A6";


// Day, month, year - 1980, hour, minute, second of a stored image's header.
std::vector<int> HeaderDate(const SimStoredImage& image) {
  // The order of the fields is fixed, because tests compare the result by position, and one of
  // them takes the first five to leave the seconds out.
  std::vector<int> date;
  for (const char* field : {"day", "month", "year_since_1980", "hour", "minute", "second"}) {
    date.push_back(image.sidecar[field].get<int>());
  }
  return date;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// With the default empty fault list the device answers normally. A test passes a list of fault
// objects, even for a single fault.
nlohmann::json Device(nlohmann::json faults = nlohmann::json::array()) {
  return {{"identity", {{"device_number", "12 34 56 78 9A"}, {"password", "A1 A2 A3 A4 A5 A6"}}},
          {"faults", std::move(faults)}};
}

class InstallFirmwareTest : public ::testing::Test {
 protected:
  // `options` can choose the server program and its script, but the accounts and the fault set in
  // it are overwritten here. The settings are read again after the start so that they belong to
  // the server now running, not to the one from the previous case.
  void StartServer(std::vector<FtpTestFile> files, std::vector<std::string> folders = {}, FtpFault fault = {},
                   FtpServerOptions options = {}) {
    options.accounts = {{kDeviceFolder, kDevicePassword, false, std::move(files), std::move(folders), {}}};
    options.fault = std::move(fault);
    m_server = FtpServer::Start(options);
    m_settings = m_server->Settings(kDeviceFolder);
  }

  // The ASSERT leaves just this helper when the port does not open; the test that called it runs
  // on and fails later, so the first failure reported is the one to read.
  void StartDevice(nlohmann::json config = Device()) {
    m_sim = std::make_unique<SimProcess>(config);
    m_link = std::make_unique<SerialLink>(m_port, m_feedback, m_clock);
    ASSERT_TRUE(m_link->OpenPort(m_sim->PortPath()).has_value());
  }

  FirmwareInstall Install(const std::string& devicePassword = kDevicePassword) {
    DeviceIdentity device;
    device.deviceFolder = kDeviceFolder;
    device.devicePassword = devicePassword;
    FtpTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(5);
    timeouts.stall = std::chrono::seconds(10);
    const FirmwareInstall result =
        InstallFirmware(*m_link, m_buffers.Transfer(), device, m_sim->PortPath(), m_settings, nullptr, timeouts);
    m_link->ClosePort();
    m_sim->Stop();
    return result;
  }

  // RETR commands the server saw for `name` (pyftpdlib logs "<- RETR a.bin",
  // the scripted server "user RETR a.bin -> 226 ...").
  int RetrCount(const std::string& name) const {
    // The character after the name decides whether a hit counts: for "a.bin", "RETR a.bin"
    // followed by a space, a line end or the end of the log counts, while "RETR a.bin2" does not.
    const std::string log = m_server->LogText();
    const std::string command = "RETR " + name;
    int count = 0;
    for (std::size_t at = log.find(command); at != std::string::npos; at = log.find(command, at + 1)) {
      const std::size_t after = at + command.size();
      if (after == log.size() || log[after] == ' ' || log[after] == '\r' || log[after] == '\n') ++count;
    }
    return count;
  }

  // The messages shown after the first `count` (tables run several installs).
  std::vector<std::string> MessagesSince(std::size_t count) const {
    // The minimum keeps the start inside the list: a count beyond its size gives an empty result,
    // not an iterator past the end.
    const auto texts = m_feedback.MessageTexts();
    return {texts.begin() + static_cast<std::ptrdiff_t>(std::min(count, texts.size())), texts.end()};
  }

  // Counts attempts, not successes: an image refused three times adds three here and nothing to
  // StoredImages().
  int ImageWrites() const {
    int count = 0;
    for (const auto& command : m_sim->Commands()) count += command == "write-image" ? 1 : 0;
    return count;
  }

  std::unique_ptr<FtpServer> m_server;
  ServerSettings m_settings;
  TransferBuffers m_buffers;
  RecordingFeedback m_feedback;
  FakeClock m_clock;
  PosixSerialPort m_port;
  std::unique_ptr<SimProcess> m_sim;
  // Declared after the port, feedback and clock it is built with, so it is destroyed before them.
  std::unique_ptr<SerialLink> m_link;
};

TEST_F(InstallFirmwareTest, WritesEveryFileInListingOrderAndPassesFoldersOver) {
  const std::string first = RandomBytes(2505, 1);
  const std::string second = RandomBytes(1002 * 3, 2);
  StartServer({{"zz_main.bin", first}, {"aa_boot.bin", second}}, {"archive"});
  // Noon UTC is the same calendar day in every time zone the header could use.
  const fs::path home = m_server->Home(kDeviceFolder);
  timespec times[2] = {{1709812800, 0}, {1709812800, 0}};  // 2024-03-07 12:00:00 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "zz_main.bin").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "aa_boot.bin").c_str(), times, 0), 0);
  StartDevice();

  EXPECT_EQ(Install(), FirmwareInstall::kCompleted);
  const auto images = m_sim->StoredImages();
  // LIST's order (pyftpdlib sorts it by name), not the order the files were
  // made in, which its MLSD would give.
  const std::vector<std::string> order = {"aa_boot.bin", "zz_main.bin"};
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(order.size(), 2u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(images[i].sidecar["name"], order[i]);
    const std::string& expected = order[i] == "zz_main.bin" ? first : second;
    EXPECT_EQ(std::string(images[i].framed.begin(), images[i].framed.end()), expected);
    EXPECT_EQ(images[i].sidecar["day"], 7);
    EXPECT_EQ(images[i].sidecar["month"], 3);
    EXPECT_EQ(images[i].sidecar["year_since_1980"], 44);
  }
  EXPECT_EQ(ImageWrites(), 2) << "the folder entry reached the device";
  EXPECT_TRUE(m_feedback.Messages().empty());
  // The last image is what the run's transfer buffer holds at the end.
  const auto& last = images.back().framed;
  EXPECT_TRUE(std::equal(last.begin(), last.end(), m_buffers.Transfer().begin()));
}

TEST_F(InstallFirmwareTest, ImageRefusedThreeTimesGivesUpBeforeTheNextFile) {
  StartServer({{"one.bin", RandomBytes(3000, 3)}, {"two.bin", RandomBytes(3000, 4)}});
  // Without an "occurrence" the fault applies to each write-image, so the retries are refused too.
  StartDevice(Device({{{"command", "write-image"}, {"action", "header_answer"}, {"byte", "0x00"}}}));
  EXPECT_EQ(Install(), FirmwareInstall::kGaveUp);
  EXPECT_EQ(ImageWrites(), 3);
  EXPECT_TRUE(m_sim->StoredImages().empty());
  // Three attempts on the same download: one RETR, and none for the file after it.
  const std::string log = m_server->LogText();
  // Counts downloads of any file, so a fetch of two.bin would show up here as well.
  int downloads = 0;
  for (std::size_t at = log.find("<- RETR"); at != std::string::npos; at = log.find("<- RETR", at + 1)) ++downloads;
  EXPECT_EQ(downloads, 1);
}

TEST_F(InstallFirmwareTest, ImageTakenAtTheThirdAttemptLetsTheInstallGoOn) {
  StartServer({{"one.bin", RandomBytes(3000, 3)}, {"two.bin", RandomBytes(3000, 4)}});
  // The faults hit the first and second write-image of the run, counted across files. So one.bin
  // takes three attempts and two.bin one, which makes the four writes expected below.
  StartDevice(Device({{{"command", "write-image"}, {"action", "header_answer"}, {"byte", "0x00"}, {"occurrence", 1}},
                      {{"command", "write-image"}, {"action", "header_answer"}, {"byte", "0x00"}, {"occurrence", 2}}}));
  EXPECT_EQ(Install(), FirmwareInstall::kCompleted);
  EXPECT_EQ(ImageWrites(), 4);
  EXPECT_EQ(m_sim->StoredImages().size(), 2u);
}

TEST_F(InstallFirmwareTest, DownloadCutShortIsNeverSentToTheDevice) {
  FtpFault fault;
  fault.mode = FtpFaultMode::kTruncate;
  fault.afterBytes = 1500;
  StartServer({{"main.bin", RandomBytes(5000, 5)}}, {}, fault);
  StartDevice();
  EXPECT_EQ(Install(), FirmwareInstall::kGaveUp);
  EXPECT_EQ(ImageWrites(), 0);
  EXPECT_EQ(m_sim->Commands(), std::vector<std::string>{});
  EXPECT_EQ(m_feedback.MessageTexts(), (std::vector<std::string>{"Firmware-Download unvollständig: main.bin"}));
}

TEST_F(InstallFirmwareTest, FileThatCanNeverBeAnImageRefusesTheWholeSetBeforeAnyWrite) {
  struct Case {
    const char* label;
    std::size_t size;
    const char* why;
  };
  // 2^24 bytes fit the transfer buffer, but not the 24-bit length field.
  const Case cases[] = {{"empty", 0, ": 0 Bytes, ein Image hat mindestens 2 Bytes"},
                        {"one byte", 1, ": 1 Bytes, ein Image hat mindestens 2 Bytes"},
                        {"one byte past the length field", kTransferBufferSize,
                         ": 16777216 Bytes, ein Image hat höchstens 16777215 Bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The unfit file comes second: the first must not be written either.
    StartServer({{"a_boot.bin", RandomBytes(3000, 1)}, {"b_unfit.bin", std::string(c.size, '\x33')},
                 {"c_main.bin", RandomBytes(2000, 2)}},
                {"d_archive"});
    StartDevice();
    // The feedback still holds the messages of earlier cases, so the count is taken before the
    // install and just the newer ones are examined.
    const std::size_t before = m_feedback.MessageTexts().size();

    // The sizes in the listing are enough to refuse the set, which is why no file is downloaded,
    // not even the good one listed first.
    EXPECT_EQ(Install(), FirmwareInstall::kSetRefused);
    EXPECT_EQ(m_sim->Commands(), std::vector<std::string>{}) << "the device heard something";
    for (const char* name : {"a_boot.bin", "b_unfit.bin", "c_main.bin"}) EXPECT_EQ(RetrCount(name), 0) << name;
    const auto texts = MessagesSince(before);
    ASSERT_EQ(texts.size(), 1u);
    // rfind with position 0 tries the start of the text alone, so this checks for a prefix.
    EXPECT_EQ(texts[0].rfind("Firmware nicht installiert, das FK hat kein Image erhalten:\n", 0), 0u) << texts[0];
    EXPECT_TRUE(Contains(texts[0], std::string("b_unfit.bin") + c.why)) << texts[0];
    // The message names the unfit file and leaves the good ones out, so the user knows which one
    // to replace.
    EXPECT_FALSE(Contains(texts[0], "a_boot.bin")) << texts[0];
    EXPECT_FALSE(Contains(texts[0], "Übertragungsfehler")) << texts[0];
  }
}

TEST_F(InstallFirmwareTest, ListingWithoutSizesOrTimesChecksEachFileOnArrivalAndDatesItByItsDownload) {
  // In UTC the header's local time equals the fake clock's time, whatever zone the computer
  // running the test is in.
  ScopedTimeZone zone("UTC0");
  struct Case {
    const char* label;
    std::size_t size;
    const char* message;
  };
  // The second size is one byte more than the buffer holds, so it fails while being received; the
  // empty file arrives whole and is refused afterwards. The two therefore end in different
  // messages.
  const Case cases[] = {
      {"empty", 0,
       "Firmware-Installation abgebrochen:\nb.bin: 0 Bytes, ein Image hat mindestens 2 Bytes\n"
       "Bitte die Datei auf dem Server ersetzen oder entfernen."},
      {"larger than the transfer buffer", kTransferBufferSize + 1, "Firmware-Datei zu groß: b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Names only: no LIST, no MLSD, no MDTM, so no size and no time.
    FtpServerOptions options;
    options.program = FtpServerProgram::kScripted;
    options.script.refused = {"LIST", "MLSD", "MDTM"};
    const std::string first = RandomBytes(3000, 3);
    StartServer({{"a.bin", first}, {"b.bin", std::string(c.size, '\x44')}, {"c.bin", RandomBytes(3000, 4)}}, {}, {},
                options);
    StartDevice();
    const std::size_t before = m_feedback.MessageTexts().size();

    // The same result as for a set refused from its listing, but here a.bin is already on the
    // device: kSetRefused alone does not mean that the device is unchanged.
    EXPECT_EQ(Install(), FirmwareInstall::kSetRefused);
    // Only the download shows b.bin unfit; a.bin before it is written, b.bin
    // is never sent, and nothing after it is fetched.
    const auto images = m_sim->StoredImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(std::string(images[0].framed.begin(), images[0].framed.end()), first);
    EXPECT_EQ(ImageWrites(), 1);
    EXPECT_EQ(RetrCount("c.bin"), 0);
    EXPECT_EQ(MessagesSince(before), std::vector<std::string>{c.message});
    // The fake clock's wall time, 2009-03-07 13:05:09 UTC, plus the pauses
    // before the download ended; never 1970, which the header cannot hold.
    const std::vector<int> date = HeaderDate(images[0]);
    // The seconds are left out because the pauses move them. The clock runs on from the first case
    // into the second, so the pauses up to there must stay below 51 seconds in total, or 13:05:09
    // would pass into minute 6. The year is 2009 - 1980 = 29.
    EXPECT_EQ(std::vector<int>(date.begin(), date.begin() + 5), (std::vector<int>{7, 3, 29, 13, 5}));
  }
}

TEST_F(InstallFirmwareTest, ServerTimesOutsideTheHeaderAreSentAsItsNearestEndWithANote) {
  // The rule is spelled out in full, so the two hours of summer time apply to 1975 and 2240 alike,
  // without relying on the computer's zone data.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  StartServer({{"early.bin", RandomBytes(1500, 5)}, {"late.bin", RandomBytes(1500, 6)}});
  const fs::path home = m_server->Home(kDeviceFolder);
  // Summer time in both: local time is UTC + 2.
  timespec early[2] = {{170812800, 0}, {170812800, 0}};    // 1975-06-01 00:00:00 UTC
  timespec late[2] = {{8541072000, 0}, {8541072000, 0}};  // 2240-08-28 00:00:00 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "early.bin").c_str(), early, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "late.bin").c_str(), late, 0), 0);
  StartDevice();

  EXPECT_EQ(Install(), FirmwareInstall::kCompleted);
  const auto images = m_sim->StoredImages();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].sidecar["name"], "early.bin");
  // 1975 lies before the header's first year, so the date becomes its lowest value, 1 January of
  // year 0, which is 1980.
  EXPECT_EQ(HeaderDate(images[0]), (std::vector<int>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(images[1].sidecar["name"], "late.bin");
  // The year field ends at 255, and 1980 + 255 = 2235, so 2240 becomes the last second of 2235.
  EXPECT_EQ(HeaderDate(images[1]), (std::vector<int>{31, 12, 255, 23, 59, 59}));
  // A date moved to the nearest end is reported as a note, not as a message, and does not stop the
  // install.
  EXPECT_TRUE(m_feedback.Messages().empty());
  const std::string notes = m_feedback.NoteText();
  EXPECT_TRUE(Contains(notes, "Firmware early.bin: die Serverzeit 1975-06-01 02:00:00 liegt außerhalb")) << notes;
  EXPECT_TRUE(Contains(notes, "gesendet wird 1980-01-01 00:00:00")) << notes;
  EXPECT_TRUE(Contains(notes, "Firmware late.bin: die Serverzeit 2240-08-28 02:00:00 liegt außerhalb")) << notes;
  EXPECT_TRUE(Contains(notes, "gesendet wird 2235-12-31 23:59:59")) << notes;
}

TEST_F(InstallFirmwareTest, BlockRefusedToTheLimitEndsTheInstallAtOnce) {
  StartServer({{"one.bin", RandomBytes(3000, 3)}, {"two.bin", RandomBytes(3000, 4)}});
  // The header is accepted and block 1 is then refused each time it is sent. Unlike a refused
  // header, which is tried again from the start, this must end the install with a result of its
  // own.
  StartDevice(Device({{{"command", "write-image"}, {"action", "block_answer"}, {"block", 1}, {"byte", "0x3F"},
                       {"times", "always"}}}));
  EXPECT_EQ(Install(), FirmwareInstall::kDeviceAwaitsBlock);
  // The device still waits for block 1: neither a second attempt nor the
  // next file may send it another 0x55.
  EXPECT_EQ(ImageWrites(), 1);
  // One write-image accounts for five of these bytes here, so a higher count would mean that
  // another attempt had begun.
  EXPECT_EQ(m_sim->CommandByteCount(0x55), 5);
  EXPECT_EQ(RetrCount("one.bin"), 1);
  EXPECT_EQ(RetrCount("two.bin"), 0);
  EXPECT_TRUE(m_sim->StoredImages().empty());
}

TEST_F(InstallFirmwareTest, NoAccountOrNoServerMeansNothingToInstallAndNoDeviceContact) {
  struct Case {
    const char* label;
    bool stopServer;
    const char* password;
    FirmwareInstall result;
  };
  for (const Case& c : {Case{"no account for this device", false, "B1B2B3B4B5B6", FirmwareInstall::kNoAccount},
                        Case{"server not listening", true, kDevicePassword, FirmwareInstall::kNoServer}}) {
    SCOPED_TRACE(c.label);
    StartServer({{"main.bin", RandomBytes(3000, 6)}});
    StartDevice();
    if (c.stopServer) m_server->Stop();
    EXPECT_EQ(Install(c.password), c.result);
    EXPECT_EQ(m_sim->Commands(), std::vector<std::string>{});
    EXPECT_TRUE(m_feedback.Messages().empty());
    ASSERT_FALSE(m_feedback.Notes().empty()) << "the command line says why nothing was installed";
    EXPECT_EQ(m_feedback.NoteText().find(c.password), std::string::npos);
  }
}

TEST_F(InstallFirmwareTest, EmptyStartFolderInstallsNothing) {
  // Here the login succeeds and the listing is empty, which gives the same result as having no
  // account, again without a command to the device.
  StartServer({});
  StartDevice();
  EXPECT_EQ(Install(), FirmwareInstall::kCompleted);
  EXPECT_EQ(m_sim->Commands(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fw::test
