/*
 * Runs PosixSerialPort on a pseudo-terminal: the port opens the slave end by its path, and the
 * test plays the device on the master end. The fixture supplies a new terminal and a closed port,
 * so a test has to call Open() before it moves data. Settings are read back from the terminal
 * itself, and bytes are compared after crossing it. Silence until the time-out is a success with a
 * count of zero, while a hung-up line or a closed port is an error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "device/serial_port_posix.h"
#include "tests/support/pseudo_terminal.h"

namespace fw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::PseudoTerminal;
using namespace std::chrono_literals;

class PosixSerialPortTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use the path
  // without checking it again.
  void SetUp() override { ASSERT_FALSE(pty.Path().empty()) << "openpty failed"; }
  PseudoTerminal pty;
  // Declared after pty, so it is destroyed first, while the terminal still exists.
  PosixSerialPort port;
};

TEST_F(PosixSerialPortTest, OpenAppliesRaw57600EightNoneOneWithoutFlowControl) {
  ASSERT_TRUE(port.Open(pty.Path()));

  termios applied{};
  // Settings belong to the terminal, not to a descriptor, so the slave's own descriptor shows what
  // Open() set through another one.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &applied), 0);
  EXPECT_EQ(::cfgetospeed(&applied), static_cast<speed_t>(B57600));
  EXPECT_EQ(::cfgetispeed(&applied), static_cast<speed_t>(B57600));
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(applied.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // These would damage binary data: ICRNL turns 0x0D into 0x0A, ISTRIP clears the eighth bit, and
  // IXON takes 0x11 and 0x13 out of the stream.
  EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | IGNBRK), 0u);
  EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(applied.c_oflag & OPOST, 0u);
  // With VMIN and VTIME both 0, read() returns at once with whatever is there, so the waiting has
  // to come from the time-out passed to ReadSome().
  EXPECT_EQ(applied.c_cc[VMIN], 0);
  EXPECT_EQ(applied.c_cc[VTIME], 0);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_GT(port.CallCount(), 0u);
}

TEST_F(PosixSerialPortTest, SecondOpenFailsWhileTheFirstHoldsThePort) {
  ASSERT_TRUE(port.Open(pty.Path()));

  PosixSerialPort second;
  auto opened = second.Open(pty.Path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::kPortOpenFailed);
  EXPECT_NE(opened.error().message.find("ein anderes Programm hält sie"), std::string::npos) << opened.error().message;
  EXPECT_FALSE(second.IsOpen());

  // Closing gives up the hold, and the object whose Open() failed can be used again.
  ASSERT_TRUE(port.Close());
  EXPECT_TRUE(second.Open(pty.Path()));
}

TEST_F(PosixSerialPortTest, OpenFailuresSayWhy) {
  const std::filesystem::path regular =
      std::filesystem::path(::testing::TempDir()) / ("not_a_port_" + std::to_string(::getpid()));
  std::ofstream(regular) << "x";
  const std::filesystem::path fifo =
      std::filesystem::path(::testing::TempDir()) / ("fifo_not_a_port_" + std::to_string(::getpid()));
  // mkfifo() fails on an existing name, so a leftover with the same process id has to go first.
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
  ASSERT_TRUE(port.Open(pty.Path()));
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

  ASSERT_TRUE(port.Write(all));
  EXPECT_EQ(pty.DeviceReads(all.size()), all);

  pty.DeviceWrites(all);
  Bytes received;
  int calls = 0;
  while (received.size() < all.size() && calls < 50) {
    std::uint8_t chunk[512];
    // One call may return just a part. The span shrinks to what is still missing, so the total
    // cannot pass 256 and stays within the chunk.
    auto got = port.ReadSome(std::span<std::uint8_t>(chunk, all.size() - received.size()), 1000ms);
    ASSERT_TRUE(got);
    ASSERT_GT(*got, 0u);
    received.insert(received.end(), chunk, chunk + *got);
    ++calls;
  }
  EXPECT_EQ(received, all);
}

TEST_F(PosixSerialPortTest, ReadTakesEverythingThatHasArrivedInOneCall) {
  ASSERT_TRUE(port.Open(pty.Path()));
  pty.DeviceWrites(Bytes(100, 0x42));
  // Without this wait the read could rightly return an early part, and the count of 100 would
  // depend on timing.
  ASSERT_TRUE(pty.WaitForSlaveInput(100));

  std::uint8_t buffer[200];
  auto got = port.ReadSome(buffer, 1000ms);

  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 100u);
}

TEST_F(PosixSerialPortTest, ReadWithNothingToReadReturnsZero) {
  ASSERT_TRUE(port.Open(pty.Path()));
  std::uint8_t buffer[4];
  auto got = port.ReadSome(buffer, 20ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
}

TEST_F(PosixSerialPortTest, PurgeDropsWhatWasWaiting) {
  ASSERT_TRUE(port.Open(pty.Path()));
  pty.DeviceWrites({1, 2, 3});
  // Bytes still on their way could arrive after the purge and be read below, even though the purge
  // had worked.
  ASSERT_TRUE(pty.WaitForSlaveInput(3));

  ASSERT_TRUE(port.Purge());

  std::uint8_t buffer[4];
  // A time-out of 0 asks for what is there now.
  auto got = port.ReadSome(buffer, 0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
}

TEST_F(PosixSerialPortTest, HungUpLineIsAnIoFailure) {
  ASSERT_TRUE(port.Open(pty.Path()));
  pty.CloseMaster();

  std::uint8_t buffer[4];
  auto got = port.ReadSome(buffer, 1000ms);

  // A count of zero would look like a silent device, so the hang-up has to come back as an error.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::kPortIoFailed);
}

TEST_F(PosixSerialPortTest, OperationsOnAClosedPortFail) {
  std::uint8_t buffer[1];
  EXPECT_FALSE(port.Purge());
  EXPECT_FALSE(port.Write(Bytes{1}));
  EXPECT_FALSE(port.ReadSome(buffer, 0ms));
  // Close() without an open port is an error at this level, whereas SerialLink reports it as
  // kNotOpen.
  EXPECT_FALSE(port.Close());
}

}  // namespace
}  // namespace fw
