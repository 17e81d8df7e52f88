/*
 * Runs the device simulator as a child process in a temporary folder of its own and lets tests
 * watch it through the files it writes there. Construction writes the configuration, starts the
 * program and waits for the port path on its stdout; after that the transcript file is parsed anew
 * for each query, so waiting means repeating a query until it holds. Stopping, waiting and the
 * running check share one reaping step, which keeps the exit status. The rest is a raw serial
 * client for talking to the simulator directly, and helpers that build expected content and
 * compare header times.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait_until.h"

extern char** environ;

namespace fw::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A file that cannot be opened gives an empty string, so the transcript and stderr can be asked
// for before they exist.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string text = ReadText(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open shows up here too, since the stream stays in its failed state.
  if (!out) throw std::runtime_error("SimProcess: cannot write " + path.string());
}

std::filesystem::path MakeFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fk-sim-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("SimProcess: mkdtemp: ") + std::strerror(errno));
  }
  return pattern;
}

// Uses the shell's convention: exit(3) gives 3, death by SIGTERM (15) gives 143.
int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

SimProcess::SimProcess(const nlohmann::json& config, SimProcessOptions options) : m_folder(MakeFolder()) {
  try {
    // Written before config.json, so an extra file of that name is overwritten by the
    // configuration.
    for (const auto& [name, bytes] : options.files) WriteBytes(m_folder / name, bytes.data(), bytes.size());
    const std::string text = config.dump(2);
    WriteBytes(m_folder / "config.json", text.data(), text.size());
    Launch(options);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the child, the pipe and the folder
    // are cleaned up here. The child goes first, as it may still be writing into the folder.
    if (m_pid > 0) Stop();
    if (m_stdoutFd >= 0) ::close(m_stdoutFd);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    throw;
  }
}

void SimProcess::Launch(const SimProcessOptions& options) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("SimProcess: pipe failed");
  m_stdoutFd = pipeFds[0];

  std::vector<std::string> arguments = {FW_FK_SIM,
                                        (m_folder / "config.json").string(),
                                        "--transcript",
                                        TranscriptPath().string(),
                                        "--out-dir",
                                        OutDir().string()};
  // Index 1 is the configuration path, so this must happen before anything is inserted ahead of
  // it.
  if (options.withoutConfig) arguments.erase(arguments.begin() + 1);
  arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
  std::vector<char*> argv;
  // The pointers are taken only once the list is final; growing it later could move the strings
  // and leave them dangling.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on stdout does not inherit close-on-exec, while both original pipe ends close in the
  // child. With the parent's write end closed as well, a simulator that ends early is seen as end
  // of file below.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const std::string stderrPath = (m_folder / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = ::posix_spawn(&m_pid, FW_FK_SIM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // posix_spawn returns the error number instead of setting errno. The pid is reset so that the
  // clean-up in the constructor does not signal a process that never started.
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error(std::string("SimProcess: cannot start " FW_FK_SIM ": ") + std::strerror(spawned));
  }

  // The first stdout line is the slave path.
  std::string line;
  const auto deadline = Clock::now() + options.startTimeout;
  // The path may arrive in pieces, so reading goes on until a newline is in; the time left shrinks
  // with each round.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd entry{m_stdoutFd, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
      throw std::runtime_error("SimProcess: fk-sim printed no pty path; stderr: " + StandardError());
    }
    char chunk[256];
    const ssize_t count = ::read(m_stdoutFd, chunk, sizeof chunk);
    if (count <= 0) throw std::runtime_error("SimProcess: fk-sim ended before printing its pty; stderr: " + StandardError());
    line.append(chunk, static_cast<std::size_t>(count));
  }
  // Anything read after the newline is dropped. The pipe stays open until destruction, so later
  // output from the simulator does not meet a closed pipe.
  m_portPath = line.substr(0, line.find('\n'));
}

SimProcess::~SimProcess() {
  Stop();
  if (m_stdoutFd >= 0) ::close(m_stdoutFd);
  // After a failed test the folder is left in place for inspection, and its path is printed.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "fk-sim files kept in %s\n", m_folder.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

// Collects the child if it has ended; true means there is no child left to wait for. Clearing
// m_pid guarantees that a pid is neither waited for nor signalled after it was reaped, when the
// system may have given it to another process.
bool SimProcess::Reap(milliseconds timeout) {
  if (m_pid <= 0) return true;
  const auto reaped = [this] {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_exitStatus = StatusOf(status);
      m_pid = -1;
      return true;
    }
    // The child cannot be waited for, for example because it was collected elsewhere; m_exitStatus
    // keeps its earlier value.
    if (done < 0 && errno != EINTR) {
      m_pid = -1;
      return true;
    }
    return false;
  };
  return WaitUntil(reaped, timeout, milliseconds(5));
}

// Asks with SIGTERM first and uses SIGKILL only after five seconds. It can be called again: once
// the child is reaped, it just returns the stored status.
int SimProcess::Stop() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    if (!Reap(milliseconds(5000))) {
      ::kill(m_pid, SIGKILL);
      Reap(milliseconds(5000));
    }
  }
  return m_exitStatus;
}

int SimProcess::WaitForExit(milliseconds timeout) {
  if (!Reap(timeout)) return -1;
  return m_exitStatus;
}

// Not a pure query: a child found to have ended is reaped here, and its status stays available to
// WaitForExit() and Stop().
bool SimProcess::IsRunning() { return !Reap(milliseconds(0)); }

std::string SimProcess::StandardError() const { return ReadText(m_folder / "stderr.txt"); }

std::vector<nlohmann::json> SimProcess::Transcript() const {
  std::vector<nlohmann::json> events;
  std::istringstream text(ReadText(TranscriptPath()));
  std::string line;
  // getline also yields a last line without its newline: one still being
  // written. Only complete lines count.
  while (std::getline(text, line)) {
    if (text.eof()) break;
    // With exceptions off, a malformed line gives a discarded value, which is removed again.
    events.push_back(nlohmann::json::parse(line, nullptr, false));
    if (events.back().is_discarded()) events.pop_back();
  }
  return events;
}

std::vector<nlohmann::json> SimProcess::Events(const std::string& event) const {
  std::vector<nlohmann::json> matching;
  // The lines belong to this call's own copy, so matching ones can be moved out. They must be JSON
  // objects, as value() throws on other types.
  for (nlohmann::json& line : Transcript()) {
    if (line.value("event", "") == event) matching.push_back(std::move(line));
  }
  return matching;
}

std::vector<std::string> SimProcess::Commands() const {
  std::vector<std::string> names;
  for (const nlohmann::json& line : Events("command")) names.push_back(line.value("command", ""));
  return names;
}

int SimProcess::CommandByteCount(std::uint8_t code) const {
  char hex[8];
  // Must match the transcript's spelling of codes, with two upper-case digits: 10 becomes "0x0A".
  std::snprintf(hex, sizeof hex, "0x%02X", code);
  int count = 0;
  for (const nlohmann::json& line : Transcript()) {
    const std::string event = line.value("event", "");
    // Repeats count here, while Commands() lists only the "command" events.
    if ((event == "command" || event == "repeat") && line.value("code", "") == hex) ++count;
  }
  return count;
}

bool SimProcess::WaitFor(const std::function<bool(const std::vector<nlohmann::json>&)>& condition,
                         milliseconds timeout) const {
  return WaitUntil([&] { return condition(Transcript()); }, timeout, milliseconds(10));
}

bool SimProcess::WaitForCommand(const std::string& name, int count, milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<nlohmann::json>& events) {
        // Counts from the start of the transcript, not from the time of the call: to wait for a
        // second command of the same name, pass 2.
        return std::count_if(events.begin(), events.end(), [&](const nlohmann::json& line) {
                 return line.value("event", "") == "command" && line.value("command", "") == name;
               }) >= count;
      },
      timeout);
}

bool SimProcess::WaitForEvent(const std::string& event, milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<nlohmann::json>& events) {
        return std::any_of(events.begin(), events.end(),
                           [&](const nlohmann::json& line) { return line.value("event", "") == event; });
      },
      timeout);
}

std::vector<SimStoredImage> SimProcess::StoredImages() const {
  std::vector<std::filesystem::path> sidecars;
  std::error_code error;
  // With the error code given, a folder that does not exist yet yields no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(OutDir(), error)) {
    if (entry.path().extension() == ".json") sidecars.push_back(entry.path());
  }
  // Directory order is unspecified; sorting by path gives tests a stable order.
  std::sort(sidecars.begin(), sidecars.end());
  std::vector<SimStoredImage> images;
  for (const auto& path : sidecars) {
    SimStoredImage image;
    image.sidecar = nlohmann::json::parse(ReadText(path), nullptr, false);
    // A sidecar that does not parse, such as one only half written, is left out.
    if (image.sidecar.is_discarded()) continue;
    image.framedPath = OutDir() / image.sidecar.value("framed", "");
    image.imagePath = OutDir() / image.sidecar.value("image", "");
    image.framed = ReadBytes(image.framedPath);
    image.image = ReadBytes(image.imagePath);
    images.push_back(std::move(image));
  }
  return images;
}

RawPort::RawPort(const std::string& path) {
  // O_NOCTTY keeps the port from becoming the test's controlling terminal; O_NONBLOCK lets Read()
  // and Write() do their own waiting.
  m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) throw std::runtime_error("RawPort: open " + path + ": " + std::strerror(errno));
  termios settings{};
  ::tcgetattr(m_fd, &settings);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B57600);
  ::cfsetospeed(&settings, B57600);
  ::tcsetattr(m_fd, TCSANOW, &settings);
}

RawPort::~RawPort() { Close(); }

void RawPort::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void RawPort::Purge() { ::tcflush(m_fd, TCIOFLUSH); }

// Continues after short writes until the port has taken all bytes. When it is full, poll waits up
// to 100 ms for room before the next try; other errors throw.
void RawPort::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("RawPort: write failed");
    pollfd entry{m_fd, POLLOUT, 0};
    ::poll(&entry, 1, 100);
  }
}

// Sends the code five times in a row. The purge first drops unread bytes, so the next Read() does
// not start with remains of an earlier answer; read anything still needed before calling this.
void RawPort::SendCommand(std::uint8_t code) {
  Purge();
  Write(std::vector<std::uint8_t>(5, code));
}

// Returns early with `count` bytes, or with fewer on time-out or hang-up, so callers must check
// the size. Reading comes before the deadline check, so bytes already waiting are returned even
// with a zero time-out.
std::vector<std::uint8_t> RawPort::Read(std::size_t count, milliseconds timeout) {
  std::vector<std::uint8_t> bytes;
  const auto deadline = Clock::now() + timeout;
  while (bytes.size() < count && !m_hungUp) {
    std::uint8_t chunk[4096];
    const ssize_t got = ::read(m_fd, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (got > 0) {
      bytes.insert(bytes.end(), chunk, chunk + got);
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Remembered across calls: later reads return empty at once instead of waiting out their
      // time.
      m_hungUp = true;
      break;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd entry{m_fd, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
  return bytes;
}

// Gives the same bytes for the same size and pattern, so a test can work out the expected content
// itself. Any pattern other than "text" selects the numeric sequence.
std::vector<std::uint8_t> SimGeneratedBytes(std::size_t size, const std::string& pattern) {
  std::vector<std::uint8_t> bytes(size);
  if (pattern == "text") {
    std::string text;
    char line[32];
    for (unsigned number = 1; text.size() < size; ++number) {
      std::snprintf(line, sizeof line, "line %06u\r\n", number);
      text += line;
    }
    // Each line here takes 13 bytes, so the last one is usually cut: for size 20, two lines (26
    // bytes) are built and the first 20 copied.
    std::copy_n(text.begin(), size, bytes.begin());
    return bytes;
  }
  // Values wrap at 256: index 1 gives 7 and index 37 gives 259 - 256 = 3. The i / 256 term shifts
  // each block of 256, so index 256 gives 1 where index 0 gives 0, and swapped or repeated blocks
  // show up in a comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + i / 256);
  return bytes;
}

std::string SimGeneratedString(std::size_t size, const std::string& pattern) {
  const std::vector<std::uint8_t> bytes = SimGeneratedBytes(size, pattern);
  return {bytes.begin(), bytes.end()};
}

::testing::AssertionResult SidecarTimeIs(const nlohmann::json& sidecar, const SimHeaderTime& expected) {
  const std::pair<const char*, int> fields[] = {
      {"day", expected.day},   {"month", expected.month},   {"year_since_1980", expected.yearSince1980},
      {"hour", expected.hour}, {"minute", expected.minute}, {"second", expected.second},
  };
  std::string differences;
  for (const auto& [name, value] : fields) {
    // A missing field is compared as null, so it is reported as a difference instead of throwing.
    // The loop goes through all fields, so one failure message names each that differs, as in "
    // hour is 13, not 12;".
    const nlohmann::json& actual = sidecar.contains(name) ? sidecar.at(name) : nlohmann::json();
    if (actual != value) differences += std::string(" ") + name + " is " + actual.dump() + ", not " + std::to_string(value) + ";";
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "header time differs:" << differences;
}

}  // namespace fw::test
