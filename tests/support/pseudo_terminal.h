#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw::test {

// A pseudo-terminal pair for the tests of the termios port: the port under
// test opens the slave by name, the test plays the device on the master.
// Both ends are raw (cfmakeraw). The test keeps a slave descriptor of its
// own, so the master does not read EIO when the port closes. When openpty
// fails, Path() is empty; tests assert on that first.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& Path() const { return m_path; }
  int Master() const { return m_master; }
  int Slave() const { return m_slave; }

  // The device sends `bytes` on the master; fails the test when not all go.
  void DeviceWrites(const std::vector<std::uint8_t>& bytes);
  // What the device side received, waiting up to a second for `count` bytes.
  std::vector<std::uint8_t> DeviceReads(std::size_t count);
  // Waits up to a second until the slave side holds `count` unread bytes.
  bool WaitForSlaveInput(int count);
  // The device hangs up; the port then sees POLLHUP.
  void CloseMaster();

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
};

}  // namespace fw::test
