#include "server/session_limit.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cancel.h"
#include "core/messages.h"
#include "server/ftp_session.h"
#include "server/session_gate.h"
#include "tests/support/ftp_server.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/wait_until.h"

namespace fw::test {
namespace {

using namespace std::chrono_literals;

struct ReplyCase {
  const char* what;
  int code;
  const char* words;  // the reply without its code
  bool sessionLimit;
  std::optional<int> count;  // the sessions a full house's words name
};

// What the server programs answer at their limits, as they said it on this
// machine, and the refusals that must never be taken for a limit.
const ReplyCase kReplies[] = {
    {"pyftpdlib max_cons_per_ip", 421, "Too many connections from the same IP address.", true, std::nullopt},
    {"pyftpdlib max_cons", 421, "Too many connections. Service temporarily unavailable.", true, std::nullopt},
    {"pure-ftpd -C", 421, "Too many connections (1) from this IP", true, 1},
    {"pure-ftpd -c", 421, "3 users (the maximum) are already logged in, sorry", true, 3},
    {"pure-ftpd -y", 421, "I can't accept more than 2 connections as the same user", true, 2},
    {"proftpd MaxClientsPerHost", 530,
     "Sorry, the maximum number of clients (1) from your host are already connected.", true, 1},
    {"proftpd MaxClientsPerUser", 530,
     "Sorry, the maximum number of clients (4) for this user are already connected.", true, 4},
    {"proftpd MaxClients", 530, "Sorry, the maximum number of allowed clients (8) are already connected.", true, 8},
    {"proftpd MaxConnectionsPerHost", 530,
     "Sorry, the maximum number of connections (1) for your host are already connected.", true, 1},
    {"vsftpd max_per_ip", 421, "There are too many connections from your internet address.", true, std::nullopt},
    {"vsftpd max_clients", 421, "There are too many connected users, please try later.", true, std::nullopt},
    {"IIS and FileZilla Server", 421, "Too many users are connected, please try again later.", true, std::nullopt},
    // A wrong password, a lock-out after wrong passwords, a server going
    // down or closing an idle session: failures, not a full house.
    {"wrong password", 530, "Login incorrect.", false, std::nullopt},
    {"pyftpdlib lock-out", 530, "Authentication failed. Disconnecting.", false, std::nullopt},
    {"lock-out in a limit's words", 530, "Maximum login attempts exceeded.", false, std::nullopt},
    {"shutdown", 421, "Service not available, closing control connection.", false, std::nullopt},
    {"idle limit", 421, "Timeout (900 seconds): closing control connection.", false, std::nullopt},
    {"a limit's words under another code", 550, "Too many files in this folder.", false, std::nullopt},
    {"a greeting", 220, "You are user number 1 of 50 allowed.", false, std::nullopt},
};

TEST(SessionLimitReply, TellsAFullHouseFromEveryOtherRefusal) {
  for (const ReplyCase& c : kReplies) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsSessionLimitReply(c.code, c.words), c.sessionLimit);
    // The count is read only from a full house's words.
    if (c.sessionLimit) {
      EXPECT_EQ(SessionLimitCount(c.words), c.count);
    }
  }
}

// The pauses grow from a second to a ceiling, so a ten-minute wait costs
// the server a few dozen logins, not hundreds, and a freed session is taken
// within the ceiling.
TEST(SessionLimitPause, GrowsToACeilingThatKeepsTheLoginsFew) {
  EXPECT_EQ(SessionLimitPause(1), 1s);
  std::chrono::milliseconds waited{0};
  std::chrono::milliseconds previous{0};
  int logins = 0;
  while (waited < kSessionLimitPatience) {
    const auto pause = SessionLimitPause(++logins);
    EXPECT_GE(pause, previous);
    EXPECT_LE(pause, 15s);
    previous = pause;
    waited += pause;
  }
  EXPECT_EQ(previous, 15s);
  EXPECT_LT(logins, 50);
}

// The cap is process-wide: every test leaves it lifted, and no stop behind.
class SessionGateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LimitConcurrentSessions(0);
    OperationCancel().Reset();
  }
};

TEST_F(SessionGateTest, WithoutACapNoSessionWaits) {
  int waits = 0;
  std::vector<SessionSlot> slots;
  for (int i = 0; i < 20; ++i) {
    auto slot = TakeSessionSlot([&](int) { ++waits; });
    ASSERT_TRUE(slot.has_value());
    slots.push_back(std::move(*slot));
  }
  EXPECT_EQ(waits, 0);
}

// Under a cap of one, the sessions that wait get in one by one, in the
// order they came, each when the one before gives its slot back.
TEST_F(SessionGateTest, WaitersGetInOneByOneInTheirOrder) {
  LimitConcurrentSessions(1);
  auto first = TakeSessionSlot({});
  ASSERT_TRUE(first.has_value());

  std::mutex mutex;
  std::vector<int> order;
  std::vector<int> capsHeard;
  std::vector<std::thread> waiters;
  std::atomic<int> waiting{0};
  std::atomic<int> inside{0};
  std::atomic<bool> release[2] = {false, false};
  for (int who = 0; who < 2; ++who) {
    waiters.emplace_back([&, who] {
      auto slot = TakeSessionSlot([&](int cap) {
        const std::lock_guard lock(mutex);
        capsHeard.push_back(cap);
        ++waiting;
      });
      ASSERT_TRUE(slot.has_value());
      ++inside;
      {
        const std::lock_guard lock(mutex);
        order.push_back(who);
      }
      while (!release[who]) std::this_thread::sleep_for(1ms);
    });
    // The second comes after the first is in the queue.
    ASSERT_TRUE(WaitUntil([&] { return waiting == who + 1; }, 10s));
  }
  // Both wait while the first slot is held.
  EXPECT_EQ(inside, 0);
  first->Release();
  ASSERT_TRUE(WaitUntil([&] { return inside == 1; }, 10s));
  // The second stays out while the one ahead holds the only slot.
  EXPECT_FALSE(WaitUntil([&] { return inside == 2; }, 200ms));
  release[0] = true;
  ASSERT_TRUE(WaitUntil([&] { return inside == 2; }, 10s));
  release[1] = true;
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(capsHeard, (std::vector<int>{1, 1}));
}

// A stop ends a wait, and the waiter that gave up holds up nobody behind it.
TEST_F(SessionGateTest, AStopEndsTheWaitAndFreesTheQueue) {
  LimitConcurrentSessions(1);
  auto holder = TakeSessionSlot({});
  ASSERT_TRUE(holder.has_value());
  std::atomic<bool> waiting{false};
  std::optional<Error> stopped;
  std::thread waiter([&] {
    auto slot = TakeSessionSlot([&](int) { waiting = true; });
    if (!slot) stopped = slot.error();
  });
  ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }, 10s));
  OperationCancel().Request();
  waiter.join();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->code, ErrorCode::kCancelled);
  OperationCancel().Reset();

  holder->Release();
  int waits = 0;
  auto next = TakeSessionSlot([&](int) { ++waits; });
  EXPECT_TRUE(next.has_value());
  EXPECT_EQ(waits, 0);
}

// A wait on the process's own sessions ends when it has lasted its
// patience, rather than for ever when a session waits on itself.
TEST_F(SessionGateTest, AWaitPastItsPatienceEndsAsATimeOut) {
  LimitConcurrentSessions(1);
  auto holder = TakeSessionSlot({});
  ASSERT_TRUE(holder.has_value());
  const auto waited = TakeSessionSlot({}, 300ms);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().code, ErrorCode::kTimeout);
  EXPECT_EQ(waited.error().message, messages::SessionGateOutlasted(1, 0s));
  // The one that gave up left the queue: the next one gets in once the slot is free.
  holder->Release();
  EXPECT_TRUE(TakeSessionSlot({}, 300ms).has_value());
}

// The cap holds for every FtpSession of the process: under a cap of one a
// second session waits before its login, says so once, and logs in when
// the first closes. The server itself has no limit here.
TEST_F(SessionGateTest, ASessionWaitsForTheCapBeforeItsLogin) {
  FtpServerOptions options;
  options.accounts = {{"upload0001", "Zq7#kW", true, {}, {}, {}}};
  auto server = FtpServer::Start(options);
  LimitConcurrentSessions(1);
  FtpSession first(server->Account("upload0001"), ShortFtpTimeouts());
  ASSERT_TRUE(first.Connect().has_value());

  RecordingFeedback feedback;
  FtpSession second(server->Account("upload0001"), ShortFtpTimeouts(), nullptr, &feedback);
  auto connected = std::async(std::launch::async, [&] { return second.Connect(); });
  // Should a check below fail, the waiter must not wait behind the cap for
  // ever: the cap goes before the future is joined.
  struct LiftedOnExit {
    ~LiftedOnExit() { LimitConcurrentSessions(0); }
  } lifted;
  ASSERT_TRUE(WaitUntil([&] { return !feedback.Notes().empty(); }, 10s));
  // It waits here, in the program: the server has not seen its login.
  EXPECT_EQ(connected.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(second.LoginCount(), 0);
  first.Close();
  ASSERT_EQ(connected.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(connected.get().has_value());
  EXPECT_TRUE(second.MakeFolder("DEVICE").has_value());
  EXPECT_EQ(feedback.Notes(), std::vector<std::string>{messages::SessionGateWaiting(1)});
  EXPECT_EQ(second.LoginCount(), 1);
}

}  // namespace
}  // namespace fw::test
