#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "device/serial_port_posix.h"

namespace fw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A pseudo-terminal pair: the port under test opens the slave by name, the
// test plays the device on the master. The test keeps a slave descriptor
// of its own so the master does not read EIO when the port closes.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
    m_path = name;
    termios raw{};
    ::tcgetattr(m_master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_master, TCSANOW, &raw);
  }
  ~PseudoTerminal() {
    CloseMaster();
    if (m_slave >= 0) ::close(m_slave);
  }

  const std::string& path() const { return m_path; }
  int slave() const { return m_slave; }

  void DeviceWrites(const Bytes& bytes) { ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // What the device side received, waiting up to a second for `count` bytes.
  Bytes DeviceReads(std::size_t count) {
    Bytes received;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd waiter{m_master, POLLIN, 0};
      if (::poll(&waiter, 1, 100) <= 0) continue;
      std::uint8_t chunk[512];
      const ssize_t got = ::read(m_master, chunk, std::min(sizeof chunk, count - received.size()));
      if (got > 0) received.insert(received.end(), chunk, chunk + got);
    }
    return received;
  }

  // Waits until the slave side holds `count` unread bytes.
  bool WaitForSlaveInput(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    int waiting = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::ioctl(m_slave, FIONREAD, &waiting) == 0 && waiting >= count) return true;
      pollfd waiter{m_slave, POLLIN, 0};
      ::poll(&waiter, 1, 10);
    }
    return false;
  }

  void CloseMaster() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
};

class PosixSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pty.path().empty()) << "openpty failed"; }
  PseudoTerminal pty;
  PosixSerialPort port;
};

TEST_F(PosixSerialPortTest, OpenAppliesRaw57600EightNoneOneWithoutFlowControl) {
  ASSERT_TRUE(port.Open(pty.path()));

  termios applied{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &applied), 0);
  EXPECT_EQ(::cfgetospeed(&applied), static_cast<speed_t>(B57600));
  EXPECT_EQ(::cfgetispeed(&applied), static_cast<speed_t>(B57600));
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(applied.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | IGNBRK), 0u);
  EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(applied.c_oflag & OPOST, 0u);
  EXPECT_EQ(applied.c_cc[VMIN], 0);
  EXPECT_EQ(applied.c_cc[VTIME], 0);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_GT(port.CallCount(), 0u);
}

TEST_F(PosixSerialPortTest, SecondOpenFailsWhileTheFirstHoldsThePort) {
  ASSERT_TRUE(port.Open(pty.path()));

  PosixSerialPort second;
  auto opened = second.Open(pty.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::kPortOpenFailed);
  EXPECT_NE(opened.error().message.find("ein anderes Programm hält sie"), std::string::npos) << opened.error().message;
  EXPECT_FALSE(second.IsOpen());

  ASSERT_TRUE(port.Close());
  EXPECT_TRUE(second.Open(pty.path()));
}

TEST_F(PosixSerialPortTest, OpenFailuresSayWhy) {
  const std::filesystem::path regular =
      std::filesystem::path(::testing::TempDir()) / ("not_a_port_" + std::to_string(::getpid()));
  std::ofstream(regular) << "x";
  const std::filesystem::path fifo =
      std::filesystem::path(::testing::TempDir()) / ("fifo_not_a_port_" + std::to_string(::getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    ErrorCode code;
    const char* mentions;
  };
  // A wrong name is a port that does not open, never one that refused its
  // settings: the user is told to check the name.
  for (const Case& c : {Case{"/dev/ttyFERROWICK_NONE", ErrorCode::kPortOpenFailed, "keine solche Schnittstelle"},
                        Case{regular.string(), ErrorCode::kPortOpenFailed, "keine serielle Schnittstelle"},
                        Case{fifo.string(), ErrorCode::kPortOpenFailed, "keine serielle Schnittstelle"},
                        Case{"/dev/null", ErrorCode::kPortOpenFailed, "keine serielle Schnittstelle"}}) {
    SCOPED_TRACE(c.path);
    PosixSerialPort failing;
    auto opened = failing.Open(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, c.code);
    EXPECT_NE(opened.error().message.find(c.path), std::string::npos) << opened.error().message;
    EXPECT_NE(opened.error().message.find(c.mentions), std::string::npos) << opened.error().message;
    // A port that cannot be used is not kept open.
    EXPECT_FALSE(failing.IsOpen());
  }
  std::filesystem::remove(regular);
  std::filesystem::remove(fifo);
}

TEST_F(PosixSerialPortTest, EveryByteValueCrossesUnchanged) {
  ASSERT_TRUE(port.Open(pty.path()));
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

  ASSERT_TRUE(port.Write(all));
  EXPECT_EQ(pty.DeviceReads(all.size()), all);

  pty.DeviceWrites(all);
  Bytes received;
  int calls = 0;
  while (received.size() < all.size() && calls < 50) {
    std::uint8_t chunk[512];
    auto got = port.ReadSome(std::span<std::uint8_t>(chunk, all.size() - received.size()), 1000ms);
    ASSERT_TRUE(got);
    ASSERT_GT(*got, 0u);
    received.insert(received.end(), chunk, chunk + *got);
    ++calls;
  }
  EXPECT_EQ(received, all);
}

TEST_F(PosixSerialPortTest, ReadTakesEverythingThatHasArrivedInOneCall) {
  ASSERT_TRUE(port.Open(pty.path()));
  pty.DeviceWrites(Bytes(100, 0x42));
  ASSERT_TRUE(pty.WaitForSlaveInput(100));

  std::uint8_t buffer[200];
  auto got = port.ReadSome(buffer, 1000ms);

  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 100u);
}

TEST_F(PosixSerialPortTest, ReadWithNothingToReadReturnsZero) {
  ASSERT_TRUE(port.Open(pty.path()));
  std::uint8_t buffer[4];
  auto got = port.ReadSome(buffer, 20ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
}

TEST_F(PosixSerialPortTest, PurgeDropsWhatWasWaiting) {
  ASSERT_TRUE(port.Open(pty.path()));
  pty.DeviceWrites({1, 2, 3});
  ASSERT_TRUE(pty.WaitForSlaveInput(3));

  ASSERT_TRUE(port.Purge());

  std::uint8_t buffer[4];
  auto got = port.ReadSome(buffer, 0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
}

TEST_F(PosixSerialPortTest, HungUpLineIsAnIoFailure) {
  ASSERT_TRUE(port.Open(pty.path()));
  pty.CloseMaster();

  std::uint8_t buffer[4];
  auto got = port.ReadSome(buffer, 1000ms);

  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::kPortIoFailed);
}

TEST_F(PosixSerialPortTest, OperationsOnAClosedPortFail) {
  std::uint8_t buffer[1];
  EXPECT_FALSE(port.Purge());
  EXPECT_FALSE(port.Write(Bytes{1}));
  EXPECT_FALSE(port.ReadSome(buffer, 0ms));
  EXPECT_FALSE(port.Close());
}

}  // namespace
}  // namespace fw
