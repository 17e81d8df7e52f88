#pragma once

#include <gtest/gtest.h>

#include "core/transfer_buffers.h"
#include "device/serial_link.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_feedback.h"

namespace fw::test {

// The device layer's unit-test world: a SerialLink over a scripted device,
// a clock that never sleeps (attached to the port, so read time-outs move
// it on), recorded feedback and a run's own transfer buffers. SetUp() opens the
// link on a made-up port name; a fixture that needs more set-up calls it
// first.
class ScriptedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.AttachClock(&clock);
    ASSERT_TRUE(link.OpenPort("/dev/fake").has_value());
  }

  FakeSerialPort port;
  RecordingFeedback feedback;
  FakeClock clock;
  SerialLink link{port, feedback, clock};
  TransferBuffers buffers;
};

}  // namespace fw::test
