#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fw::test {

// Extra setup for one simulator run.
struct SimProcessOptions {
  // Files written into the run's folder before fk-sim starts, so that a
  // config can name them with a relative path ({"file": "log.bin"}).
  std::map<std::string, std::vector<std::uint8_t>> files;
  // Further command-line arguments, for example {"--pace-baud", "57600"}.
  std::vector<std::string> extraArguments;
  // Leaves out the config file argument, for runs that take none
  // ({"--replay", FILE} in extraArguments); the config is then not used.
  bool withoutConfig = false;
  // How long to wait for the pty path on fk-sim's first stdout line.
  std::chrono::milliseconds startTimeout{5000};
};

// One image the simulator received completely and stored in its out folder.
struct SimStoredImage {
  std::filesystem::path framedPath;  // the bytes exactly as the host sent them from its buffer
  std::filesystem::path imagePath;   // trailers removed, every byte inverted back
  nlohmann::json sidecar;            // the header fields and the block numbers seen
  std::vector<std::uint8_t> framed;
  std::vector<std::uint8_t> image;
};

// A running fk-sim on a real pseudo-terminal, for tests that need the device.
//
// The constructor makes a fresh folder under $TMPDIR (or /tmp), writes the
// config there as config.json, starts FW_FK_SIM with
// `config.json --transcript transcript.jsonl --out-dir out` inside that
// folder, and reads the slave pty path from fk-sim's first stdout line. It
// throws std::runtime_error when fk-sim does not start or prints no path
// in time (gtest reports that as a failed test). The destructor stops the
// simulator and removes the folder, unless the current test has failed: then
// the folder is kept and its path printed, so the transcript can be read.
//
//   fw::test::SimProcess sim(nlohmann::json::parse(R"({"log": {"text": "x"}})"));
//   RunHostAgainst(sim.PortPath());
//   ASSERT_TRUE(sim.WaitForCommand("end-0xA0"));
//   EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"identify", "log", "end-0xA0"}));
//
// The transcript is written while the host talks, so a test that has just
// finished its host side should wait for the last event it expects
// (WaitForCommand, WaitFor) or call Stop() first: fk-sim handles the bytes
// that have already arrived before it honours SIGTERM.
class SimProcess {
 public:
  explicit SimProcess(const nlohmann::json& config, SimProcessOptions options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The slave side of the pty, for example "/dev/pts/7". Open it like a serial port.
  const std::string& PortPath() const { return m_portPath; }
  const std::filesystem::path& Folder() const { return m_folder; }
  std::filesystem::path OutDir() const { return m_folder / "out"; }
  std::filesystem::path TranscriptPath() const { return m_folder / "transcript.jsonl"; }
  pid_t Pid() const { return m_pid; }

  // Every complete transcript line written so far, parsed.
  std::vector<nlohmann::json> Transcript() const;
  // The transcript events whose "event" field equals `event`.
  std::vector<nlohmann::json> Events(const std::string& event) const;
  // The names of the commands the simulator acted on, in order: "identify",
  // "log", "module", "write-image", "log-stored-0x71", "end-0xB0", "end-0xA0".
  std::vector<std::string> Commands() const;
  // How many bytes of this command code arrived as commands, repetitions
  // included (a host that sends each command five times gives 5 per command).
  int CommandByteCount(std::uint8_t code) const;

  // Polls the transcript until `condition` holds or `timeout` passes.
  bool WaitFor(const std::function<bool(const std::vector<nlohmann::json>&)>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // Waits until the command `name` has been acted on `count` times in all.
  bool WaitForCommand(const std::string& name, int count = 1,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // Waits until at least one event named `event` is in the transcript.
  bool WaitForEvent(const std::string& event,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

  // The images stored in OutDir(), in the order received.
  std::vector<SimStoredImage> StoredImages() const;

  // Sends SIGTERM and waits for the exit (SIGKILL after 5 s). Returns the
  // exit status (the code, or 128 + signal). Further calls return the same.
  int Stop();
  // Waits for the simulator to end on its own (a hang-up fault or a stop
  // condition). Returns the exit status, or -1 if it still runs after `timeout`.
  int WaitForExit(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  bool IsRunning();

  // What fk-sim wrote to stderr so far.
  std::string StandardError() const;

 private:
  void Launch(const SimProcessOptions& options);
  bool Reap(std::chrono::milliseconds timeout);

  std::filesystem::path m_folder;
  std::string m_portPath;
  pid_t m_pid = -1;
  int m_stdoutFd = -1;
  int m_exitStatus = -1;
};

// A host written from scratch for tests of the byte protocol: the pty slave
// opened raw through termios, bytes written and read as they are. It does
// not use the device/ library, so it can check that library's peer. Throws
// std::runtime_error when the port cannot be opened.
class RawPort {
 public:
  explicit RawPort(const std::string& path);
  ~RawPort();
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  // Discards pending input and output, as the host does before each command.
  void Purge();
  void Write(const std::vector<std::uint8_t>& bytes);
  // Purge, then the code five times.
  void SendCommand(std::uint8_t code);
  // Collects up to `count` bytes, waiting at most `timeout` for the rest;
  // returns what arrived (fewer on a time-out or a hang-up).
  std::vector<std::uint8_t> Read(std::size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // True once a read saw the line go away (EIO or end of file).
  bool HungUp() const { return m_hungUp; }
  void Close();

 private:
  int m_fd = -1;
  bool m_hungUp = false;
};

// The bytes of a generated data source ({"size": N} or {"size": N,
// "pattern": "text"}), computed here independently of fk-sim so that tests
// can compare what they received.
std::vector<std::uint8_t> SimGeneratedBytes(std::size_t size, const std::string& pattern = "bytes");
// The local time an image header carries, field by field as fk-sim's
// sidecar names them.
struct SimHeaderTime {
  int day = 0;
  int month = 0;
  int yearSince1980 = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Whether a stored image's sidecar carries `expected`; the failure names
// every field that differs. Use as EXPECT_TRUE(SidecarTimeIs(...)).
::testing::AssertionResult SidecarTimeIs(const nlohmann::json& sidecar, const SimHeaderTime& expected);

// The same bytes in a string, for comparing with a file's content.
std::string SimGeneratedString(std::size_t size, const std::string& pattern = "bytes");

}  // namespace fw::test
