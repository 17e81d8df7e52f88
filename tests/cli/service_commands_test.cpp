#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/sim_process.h"

namespace fw::test {
namespace {

// The service commands, each against fk-sim on a pseudo-terminal: they open
// the port, identify the device, run their one command and close the port
// without an end code.
class ServiceCommands : public ::testing::Test {
 protected:
  ProgramRun Run(const SimProcess& sim, std::vector<std::string> arguments,
                 std::map<std::string, std::string> environment = {}) {
    arguments.insert(arguments.begin(), {FW_FERROWICK, "--port", sim.PortPath()});
    return RunProgram(arguments, {.workingDirectory = m_work, .environment = std::move(environment)});
  }

  ScratchFolder m_scratch{"fk-svc"};
  const std::filesystem::path m_work = m_scratch.Path();
};

const nlohmann::json kDevice = {
    {"log", {{"size", 3000}}},
    {"modules", {{{"name", "Config"}, {"data", {{"size", 64}}}}, {{"name", "a/b"}, {"data", {{"size", 300}}}}}}};

TEST_F(ServiceCommands, ReadLogWritesTheWholeLog) {
  SimProcess sim(kDevice);
  const ProgramRun run = Run(sim, {"read-log", "--out", "log.bin"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(m_work / "log.bin"), SimGeneratedBytes(3000));
  sim.Stop();
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "log"}));
}

// A log that carries escape sequences and code page 1252 text: a pipe gets
// the device's bytes unchanged, a terminal gets them as escaped UTF-8 text.
TEST_F(ServiceCommands, ReadLogEscapesForATerminalOnly) {
  const std::string log = "Start \xE4nderung\r\n\x1b]0;owned\x07\x1b[2J Ende\r\n";
  std::ofstream(m_work / "log.bin", std::ios::binary) << log;
  nlohmann::json device = kDevice;
  device["log"] = {{"file", (m_work / "log.bin").string()}};
  SimProcess sim(device);

  const ProgramRun piped = Run(sim, {"read-log"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, log) << "a pipe must get the raw bytes";

  // stdout on a pseudo-terminal, as in an interactive shell.
  PseudoTerminal terminal;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(terminal.Slave(), STDOUT_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    if (::chdir(m_work.c_str()) != 0) ::_exit(126);
    ::execl(FW_FERROWICK, FW_FERROWICK, "--port", sim.PortPath().c_str(), "read-log", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string shown;
  char buffer[4096];
  pollfd ready{terminal.Master(), POLLIN, 0};
  while (::poll(&ready, 1, 200) > 0) {
    const ssize_t got = ::read(terminal.Master(), buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(shown, "Start \xC3\xA4nderung\n\\x1b]0;owned\\x07\\x1b[2J Ende\n");
}

TEST_F(ServiceCommands, ReadModuleStoresABackupFileOnceOnly) {
  SimProcess sim(kDevice);
  const ProgramRun run = Run(sim, {"read-module", "2", "--out-dir", m_work.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(m_work / "2_a_b.bin"), SimGeneratedBytes(300));
  // A second read never overwrites the first file.
  std::ofstream(m_work / "1_Config.bin") << "keep";
  const ProgramRun again = Run(sim, {"read-module", "1", "--out-dir", m_work.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("1_Config.bin"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFileBytes(m_work / "1_Config.bin"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(ServiceCommands, WriteImageSendsAFramedFileUnchanged) {
  std::vector<std::uint8_t> framed(3508);
  for (std::size_t i = 0; i < framed.size(); ++i) framed[i] = static_cast<std::uint8_t>(i * 7);
  std::ofstream(m_work / "fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
  SimProcess sim(kDevice);
  const ProgramRun run = Run(sim, {"write-image", "fw.bin", "--name", "FW_3508", "--time", "2009-03-07T14:05:09"},
                             {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim.WaitForEvent("image-stored"));
  const SimStoredImage stored = sim.StoredImages().at(0);
  EXPECT_EQ(stored.framed, framed);
  EXPECT_EQ(stored.sidecar["name"], "FW_3508");
  EXPECT_TRUE(SidecarTimeIs(stored.sidecar, {.day = 7, .month = 3, .yearSince1980 = 29, .hour = 14, .minute = 5, .second = 9}));
  sim.Stop();
  for (const auto& command : sim.Commands()) EXPECT_NE(command.rfind("end-", 0), 0u) << command;
}

// The trace and the recording carry the device's data and the server
// dialogue: private to their owner from the start, like the service
// history, whatever the umask, and an older file written over is made
// private too.
TEST_F(ServiceCommands, TraceAndRecordFilesAreTheOwnersAlone) {
  const std::filesystem::path trace = m_work / "trace.txt";
  const std::filesystem::path record = m_work / "run.jsonl";
  std::ofstream(trace) << "an older trace";
  ::chmod(trace.c_str(), 0666);
  SimProcess sim(kDevice);
  const mode_t before = ::umask(0);
  const ProgramRun run = Run(sim, {"--trace", trace.string(), "--record", record.string(), "identify"});
  ::umask(before);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const auto& file : {trace, record}) {
    SCOPED_TRACE(file.string());
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_GT(status.st_size, 0);
  }
  EXPECT_EQ(ReadWholeFile(trace).find("an older trace"), std::string::npos);
}

// One file cannot take both the transcript and the recording: their lines
// would interleave into neither. Refused as a usage error before the port
// opens, however the two names spell the file.
TEST_F(ServiceCommands, TraceAndRecordIntoOneFileIsAUsageError) {
  SimProcess sim(kDevice);
  const std::string file = (m_work / "run.txt").string();
  for (const std::string& record : {file, (m_work / "." / "run.txt").string()}) {
    SCOPED_TRACE(record);
    const ProgramRun run = Run(sim, {"--trace", file, "--record", record, "identify"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("Protokoll (--trace) und Aufzeichnung (--record) nennen dieselbe Datei"), std::string::npos)
        << run.err;
  }
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty());
}

// The header holds 21 bytes of name. A longer --name is a usage error,
// refused before the port opens, never cut to a name nobody gave.
TEST_F(ServiceCommands, WriteImageRefusesANameLongerThanTheHeaderHolds) {
  std::ofstream(m_work / "fw.bin", std::ios::binary) << std::string(1500, '\x21');
  const std::string longest(21, 'N');
  struct Case {
    std::string name;
    int exitCode;
  };
  const Case cases[] = {{longest + "X", 2}, {"Firmware_Hauptplatine_Rev_B_2026", 2}, {longest, 0}};
  SimProcess sim(kDevice);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Run(sim, {"write-image", "fw.bin", "--name", c.name, "--time", "2009-03-07T14:05:09"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 2) {
      EXPECT_NE(run.err.find("Der Name (--name) hat " + std::to_string(c.name.size()) +
                             " Zeichen, der Kopf des Image fasst höchstens 21; es wurde nichts gesendet"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.out.find("Zusammenfassung: nichts auf dem Server gespeichert, nichts ins Gerät geschrieben"),
                std::string::npos)
          << run.out;
    }
  }
  sim.Stop();
  // Only the name that fits reached the device, whole.
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "write-image"}));
  ASSERT_EQ(sim.StoredImages().size(), 1u);
  EXPECT_EQ(sim.StoredImages()[0].sidecar["name"], longest);
}

// The header keeps the year as one byte past 1980; a date it cannot carry,
// or one that does not exist, is refused before the device hears anything.
TEST_F(ServiceCommands, WriteImageRefusesTimesTheHeaderCannotCarry) {
  const std::map<std::string, std::string> centralEurope = {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}};
  std::ofstream(m_work / "fw.bin", std::ios::binary) << std::string(1500, '\x21');
  struct Refused {
    const char* time;
    const char* message;
    bool outsideSpan = false;
  };
  const std::string span = " liegt außerhalb 1980-01-01 00:00:00 bis 2235-12-31 23:59:59 Ortszeit";
  const Refused refused[] = {
      {"2009-02-30T25:61:61", "write-image: --time 2009-02-30T25:61:61: dieses Datum oder diese Uhrzeit gibt es nicht"},
      {"2009-02-29T12:00:00", "write-image: --time 2009-02-29T12:00:00: dieses Datum"},
      {"2009-04-31T12:00:00", "write-image: --time 2009-04-31T12:00:00: dieses Datum"},
      {"2009-03-07T24:00:00", "write-image: --time 2009-03-07T24:00:00: dieses Datum"},
      {"2009-03-29T02:30:00", "write-image: --time 2009-03-29T02:30:00: dieses Datum"},  // the clocks skip it
      {"2009-03-07T14:05:09+24:00", "write-image: --time 2009-03-07T14:05:09+24:00: dieses Datum"},
      {"1979-12-31T23:59:59", "write-image: --time 1979-12-31T23:59:59 (1979-12-31 23:59:59)", true},
      {"1980-01-01T00:30:00+02:00", "write-image: --time 1980-01-01T00:30:00+02:00 (1979-12-31 23:30:00)", true},
      {"2236-01-01T00:00:00", "write-image: --time 2236-01-01T00:00:00 (2236-01-01 00:00:00)", true},
      {"9999-12-31T23:59:59", "write-image: --time 9999-12-31T23:59:59 (9999-12-31 23:59:59)", true},
      {"gestern", "write-image: --time erwartet z. B. 2009-03-07T14:05:09 (Ortszeit)"},
      // An unset shell variable, not a wish for the file's own time.
      {"", "write-image: --time ist leer"},
  };
  SimProcess sim(kDevice);
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.time);
    const ProgramRun run = Run(sim, {"write-image", "fw.bin", "--name", "FW", "--time", c.time}, centralEurope);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.outsideSpan) {
      EXPECT_NE(run.err.find(span), std::string::npos) << run.err;
    }
  }
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty()) << "a refused time reached the device";

  struct Accepted {
    const char* time;
    std::vector<int> header;  // day, month, year - 1980, hour, minute, second
  };
  const Accepted accepted[] = {
      {"1980-01-01T00:00:00", {1, 1, 0, 0, 0, 0}},
      {"2235-12-31T23:59:59", {31, 12, 255, 23, 59, 59}},
      {"1979-12-31T23:59:59Z", {1, 1, 0, 0, 59, 59}},  // already 1980 in Central Europe
  };
  SimProcess device(kDevice);
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.time);
    const ProgramRun run = Run(device, {"write-image", "fw.bin", "--name", "FW", "--time", c.time}, centralEurope);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  device.Stop();
  const auto images = device.StoredImages();
  ASSERT_EQ(images.size(), std::size(accepted));
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(accepted[i].time);
    std::vector<int> header;
    for (const char* field : {"day", "month", "year_since_1980", "hour", "minute", "second"}) {
      header.push_back(images[i].sidecar[field].get<int>());
    }
    EXPECT_EQ(header, accepted[i].header);
  }
}

TEST_F(ServiceCommands, WriteImageRefusesAFileDatedBeforeTheHeadersFirstYear) {
  const auto file = m_work / "fw.bin";
  std::ofstream(file, std::ios::binary) << std::string(1500, '\x21');
  const timespec times[2] = {{0, 0}, {0, 0}};  // the epoch, as unpacked archives often leave it
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  SimProcess sim(kDevice);
  const ProgramRun run = Run(sim, {"write-image", "fw.bin", "--name", "FW"}, {{"TZ", "UTC0"}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("fw.bin: die Änderungszeit 1970-01-01 00:00:00 liegt außerhalb"), std::string::npos)
      << run.err;
  sim.Stop();
  EXPECT_TRUE(sim.Commands().empty());
}

}  // namespace
}  // namespace fw::test
