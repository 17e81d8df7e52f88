/*
 * Opens a pseudo-terminal pair in raw mode and lets a test act as the device on the master end.
 * Bytes written there become the slave's input, and what the port writes to the slave is read back
 * here. The waits poll in short steps against a one-second deadline, so a silent port cannot hang
 * a test.
 */
#include "tests/support/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

namespace fw::test {

using namespace std::chrono_literals;

PseudoTerminal::PseudoTerminal() {
  char name[256] = {};
  if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
  m_path = name;
  termios raw{};
  ::tcgetattr(m_master, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(m_master, TCSANOW, &raw);
}

PseudoTerminal::~PseudoTerminal() {
  CloseMaster();
  if (m_slave >= 0) ::close(m_slave);
}

void PseudoTerminal::DeviceWrites(const std::vector<std::uint8_t>& bytes) {
  ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<std::uint8_t> PseudoTerminal::DeviceReads(std::size_t count) {
  std::vector<std::uint8_t> received;
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd waiter{m_master, POLLIN, 0};
    if (::poll(&waiter, 1, 100) <= 0) continue;
    std::uint8_t chunk[512];
    // Asks for no more than is still missing, so surplus bytes stay queued for the next call.
    const ssize_t got = ::read(m_master, chunk, std::min(sizeof chunk, count - received.size()));
    if (got > 0) received.insert(received.end(), chunk, chunk + got);
  }
  return received;
}

bool PseudoTerminal::WaitForSlaveInput(int count) {
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  int waiting = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // FIONREAD counts the waiting bytes without taking them, so the port under test can still read
    // them.
    if (::ioctl(m_slave, FIONREAD, &waiting) == 0 && waiting >= count) return true;
    pollfd waiter{m_slave, POLLIN, 0};
    ::poll(&waiter, 1, 10);
  }
  return false;
}

void PseudoTerminal::CloseMaster() {
  if (m_master >= 0) ::close(m_master);
  // Makes a second call, and the destructor's, do nothing.
  m_master = -1;
}

}  // namespace fw::test
