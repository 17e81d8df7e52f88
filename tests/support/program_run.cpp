/*
 * Runs a program in a child process, gathers its output through pipes or a pseudo-terminal, and
 * reports how it ended. RunProgram hands the child the writing ends and closes its own copies, so
 * that a stream ends once its last writer is gone. A poll loop then has Drain collect both streams
 * side by side, so that neither fills up and blocks the program, until both end or the deadline
 * passes. Only after that is the child reaped.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace fw::test {
namespace {

// Reads once per call, after poll has reported the descriptor. End of file and any error but EINTR
// or EAGAIN end the stream: a pty master gives EIO on Linux once the last slave descriptor is
// closed.
void Drain(int fd, std::string& into, bool& open) {
  char chunk[8192];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    into.append(chunk, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// A raw pseudo-terminal of 100 columns; returns the master, sets `slave`.
int OpenTerminal(int& slave) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("posix_openpt");
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("open pty slave");
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  ::ioctl(slave, TIOCSWINSZ, &size);
  return master;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramRunOptions& options) {
  int outPipe[2];
  int errPipe[2];
  // dup2 leaves close-on-exec off its copies, so the program keeps the standard streams and none
  // of these originals.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.terminal == TerminalStreams::kNone) {
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  } else {
    // The master reads like the pipe's end; the slave is what the program writes to.
    errPipe[0] = OpenTerminal(errPipe[1]);
  }

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // The child leads its own process group, so that the time-out's kill(-pid) also reaches
  // processes it started in that group.
  if (pid == 0) {
    ::setpgid(0, 0);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(options.terminal == TerminalStreams::kBoth ? errPipe[1] : outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  ProgramRun run;
  bool outOpen = true;
  bool errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // poll skips a negative descriptor; an ended stream would otherwise report its hang-up every
    // round and spin the loop.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) Drain(outPipe[0], run.out, outOpen);
    if (fds[1].revents != 0) Drain(errPipe[0], run.err, errOpen);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) return run.exitCode = 137, run;
  // Death by SIGSEGV (11) gives 139, for example.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace fw::test
