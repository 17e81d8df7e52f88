#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/trace.h"
#include "device/serial_link.h"
#include "device/serial_port_posix.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/recording_feedback.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using LowLatency = SerialPort::LowLatency;
using Pty = test::PseudoTerminal;

constexpr int kLowLatency = ASYNC_LOW_LATENCY;
// Other driver flags a real adapter may carry; they must come through untouched.
constexpr int kOtherFlags = ASYNC_SKIP_TEST | ASYNC_SPD_HI;

// The driver's side of TIOCGSERIAL and TIOCSSERIAL: it keeps the flags,
// fails a request with the errno given, and records every record the port
// wrote. Other requests never reach it.
struct ScriptedDriver {
  int flags = kOtherFlags;
  int getError = 0;  // errno TIOCGSERIAL fails with; 0: it succeeds
  int setError = 0;  // errno TIOCSSERIAL fails with
  std::vector<int> written;
  std::vector<unsigned long> unexpected;

  SerialInfoIoctl Ioctl() {
    return [this](int, unsigned long request, serial_struct* info) {
      if (request == TIOCGSERIAL) {
        if (getError != 0) return errno = getError, -1;
        *info = serial_struct{};
        info->flags = flags;
        info->xmit_fifo_size = 64;
        return 0;
      }
      if (request == TIOCSSERIAL) {
        if (setError != 0) return errno = setError, -1;
        // The rest of the record goes back as it was read.
        EXPECT_EQ(info->xmit_fifo_size, 64);
        written.push_back(info->flags);
        flags = info->flags;
        return 0;
      }
      unexpected.push_back(request);
      return errno = EINVAL, -1;
    };
  }
};

// One byte each way proves the port still carries data.
void ExpectPortCarriesBytes(PosixSerialPort& port, const Pty& pty) {
  const std::uint8_t out[] = {0x30};
  ASSERT_TRUE(port.Write(out));
  std::uint8_t received = 0;
  pollfd waiter{pty.Master(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiter, 1, 1000), 1);
  ASSERT_EQ(::read(pty.Master(), &received, 1), 1);
  EXPECT_EQ(received, 0x30);
  const std::uint8_t answer = 0xCF;
  ASSERT_EQ(::write(pty.Master(), &answer, 1), 1);
  std::uint8_t in[4] = {};
  auto got = port.ReadSome(in, 1000ms);
  ASSERT_TRUE(got);
  ASSERT_EQ(*got, 1u);
  EXPECT_EQ(in[0], 0xCF);
}

struct LatencyCase {
  const char* name;
  int flagsBefore;
  int getError;
  int setError;
  LowLatency expected;
  int expectedError;
  std::vector<int> writtenAtOpen;   // records TIOCSSERIAL carried during Open()
  std::vector<int> writtenAtClose;  // and during Close()
};

TEST(SerialLowLatency, AskedAtOpenAndPutBackAtClose) {
  const LatencyCase cases[] = {
      {"driver off: switched on, then back", kOtherFlags, 0, 0, LowLatency::kTaken, 0,
       {kOtherFlags | kLowLatency}, {kOtherFlags}},
      {"driver already on: left alone", kOtherFlags | kLowLatency, 0, 0, LowLatency::kAlreadyOn, 0, {}, {}},
      {"pseudo-terminal style ENOTTY", kOtherFlags, ENOTTY, 0, LowLatency::kRefused, ENOTTY, {}, {}},
      {"EINVAL on reading", kOtherFlags, EINVAL, 0, LowLatency::kRefused, EINVAL, {}, {}},
      {"read allowed, change refused", kOtherFlags, 0, EPERM, LowLatency::kRefused, EPERM, {}, {}},
  };
  for (const LatencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_FALSE(pty.Path().empty());
    ScriptedDriver driver;
    driver.flags = c.flagsBefore;
    driver.getError = c.getError;
    driver.setError = c.setError;
    PosixSerialPort port(driver.Ioctl());

    // A refusal is no error: the port opens and works.
    ASSERT_TRUE(port.Open(pty.Path()));
    EXPECT_EQ(port.LowLatencyState().state, c.expected);
    EXPECT_EQ(port.LowLatencyState().errorNumber, c.expectedError);
    EXPECT_EQ(driver.written, c.writtenAtOpen);
    ExpectPortCarriesBytes(port, pty);

    const std::size_t writtenBeforeClose = driver.written.size();
    ASSERT_TRUE(port.Close());
    EXPECT_EQ(std::vector<int>(driver.written.begin() + static_cast<long>(writtenBeforeClose), driver.written.end()),
              c.writtenAtClose);
    if (c.setError == 0 && c.getError == 0) {
      EXPECT_EQ(driver.flags, c.flagsBefore) << "the driver is left as found";
    }
    EXPECT_EQ(port.LowLatencyState().state, LowLatency::kNotAsked);
    EXPECT_TRUE(driver.unexpected.empty());
  }
}

// Only the low-latency bit goes back: a flag the driver or an administrator
// changed while the port was open stays changed.
TEST(SerialLowLatency, CloseRestoresOnlyTheLowLatencyBit) {
  Pty pty;
  ScriptedDriver driver;
  driver.flags = ASYNC_SKIP_TEST;
  PosixSerialPort port(driver.Ioctl());
  ASSERT_TRUE(port.Open(pty.Path()));
  driver.flags |= ASYNC_SPD_HI;
  ASSERT_TRUE(port.Close());
  EXPECT_EQ(driver.flags, ASYNC_SKIP_TEST | ASYNC_SPD_HI);
}

// A port dropped without Close() (an exception, the end of a command) still
// hands the driver back as it was, and a reopen asks again.
TEST(SerialLowLatency, DestructionAndReopenRestoreEachTime) {
  Pty pty;
  ScriptedDriver driver;
  {
    PosixSerialPort port(driver.Ioctl());
    ASSERT_TRUE(port.Open(pty.Path()));
    ASSERT_TRUE(port.Open(pty.Path()));  // a second Open() closes the first
    EXPECT_EQ(port.LowLatencyState().state, LowLatency::kTaken);
  }
  EXPECT_EQ(driver.written, (std::vector<int>{kOtherFlags | kLowLatency, kOtherFlags, kOtherFlags | kLowLatency,
                                              kOtherFlags}));
  EXPECT_EQ(driver.flags, kOtherFlags);
}

// The real ioctl on a real pseudo-terminal: the kernel refuses, the port
// opens all the same, and the trace says so.
TEST(SerialLowLatency, RealPseudoTerminalRefusesAndTheTraceSaysSo) {
  Pty pty;
  ASSERT_FALSE(pty.Path().empty());
  const std::filesystem::path tracePath =
      std::filesystem::temp_directory_path() / ("fk-latency-" + std::to_string(::getpid()) + ".trace");
  {
    TraceLog trace(tracePath.string());
    PosixSerialPort port;
    test::RecordingFeedback feedback;
    SystemClock clock;
    SerialLink link(port, feedback, clock);
    link.SetTrace(&trace);
    ASSERT_TRUE(link.OpenPort(pty.Path()).has_value()) << feedback.NoteText();
    const auto outcome = port.LowLatencyState();
    EXPECT_EQ(outcome.state, LowLatency::kRefused);
    EXPECT_TRUE(outcome.errorNumber == ENOTTY || outcome.errorNumber == EINVAL) << outcome.errorNumber;
    EXPECT_TRUE(feedback.Messages().empty()) << "a refusal shows nothing";
    ExpectPortCarriesBytes(port, pty);
    link.ClosePort();
  }
  std::ifstream in(tracePath);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(tracePath);
  EXPECT_NE(text.str().find("low latency: refused ("), std::string::npos) << text.str();
}

}  // namespace
}  // namespace fw
