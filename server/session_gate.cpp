#include "server/session_gate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/cancel.h"
#include "core/messages.h"

namespace fw {
namespace {

// A condition variable cannot watch the stop request's pipe, so a waiter
// looks at the request this often.
constexpr auto kStopLook = std::chrono::milliseconds(100);

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int limit = 0;
  int held = 0;
  std::uint64_t lastTicket = 0;
  // Tickets of the sessions waiting, in the order they came.
  std::deque<std::uint64_t> waiting;
};

Gate& TheGate() {
  static Gate gate;
  return gate;
}

bool HasRoom(const Gate& gate) { return gate.limit <= 0 || gate.held < gate.limit; }

}  // namespace

void LimitConcurrentSessions(int sessions) {
  Gate& gate = TheGate();
  {
    const std::lock_guard lock(gate.mutex);
    gate.limit = std::max(sessions, 0);
  }
  gate.changed.notify_all();
}

int ConcurrentSessionLimit() {
  Gate& gate = TheGate();
  const std::lock_guard lock(gate.mutex);
  return gate.limit;
}

int SessionsHoldingSlots() {
  Gate& gate = TheGate();
  const std::lock_guard lock(gate.mutex);
  return gate.held;
}

Result<SessionSlot> TakeSessionSlot(const std::function<void(int limit)>& beforeWaiting,
                                    std::chrono::milliseconds patience) {
  Gate& gate = TheGate();
  std::unique_lock lock(gate.mutex);
  const std::uint64_t ticket = ++gate.lastTicket;
  // The clean-up after a stop (a CleanupScope) passes the cap: it is one
  // short login, and waiting for the other sessions would hold up the stop.
  const bool cleanupAfterStop = OperationCancel().IsRequested() && !StopHonoured();
  if ((gate.waiting.empty() && HasRoom(gate)) || cleanupAfterStop) {
    ++gate.held;
    return SessionSlot(ticket);
  }
  gate.waiting.push_back(ticket);
  const auto started = std::chrono::steady_clock::now();
  const auto leave = [&](Error error) {
    gate.waiting.erase(std::find(gate.waiting.begin(), gate.waiting.end(), ticket));
    lock.unlock();
    // The one that was behind may be first now.
    gate.changed.notify_all();
    return Fail(std::move(error));
  };
  if (beforeWaiting) {
    const int limit = gate.limit;
    // The caller's report may take its time (a terminal, a trace file);
    // the other sessions need not wait for it.
    lock.unlock();
    beforeWaiting(limit);
    lock.lock();
  }
  for (;;) {
    if (gate.waiting.front() == ticket && HasRoom(gate)) break;
    if (StopHonoured()) return leave(Error{ErrorCode::kCancelled, std::string(messages::kStopRequested)});
    // In milliseconds: the default patience, the largest count there is,
    // would overflow as the clock's nanoseconds.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (waited >= patience) {
      const int limit = gate.limit;
      return leave(Error{ErrorCode::kTimeout,
                         messages::SessionGateOutlasted(limit, std::chrono::duration_cast<std::chrono::seconds>(waited))});
    }
    gate.changed.wait_for(lock, kStopLook);
  }
  gate.waiting.pop_front();
  ++gate.held;
  lock.unlock();
  // The next in the queue may fit as well (the cap was raised).
  gate.changed.notify_all();
  return SessionSlot(ticket);
}

SessionSlot::~SessionSlot() { Release(); }

SessionSlot::SessionSlot(SessionSlot&& other) noexcept : m_ticket(other.m_ticket) { other.m_ticket = 0; }

SessionSlot& SessionSlot::operator=(SessionSlot&& other) noexcept {
  if (this != &other) {
    Release();
    m_ticket = other.m_ticket;
    other.m_ticket = 0;
  }
  return *this;
}

void SessionSlot::Release() {
  if (m_ticket == 0) return;
  m_ticket = 0;
  Gate& gate = TheGate();
  {
    const std::lock_guard lock(gate.mutex);
    --gate.held;
  }
  gate.changed.notify_all();
}

}  // namespace fw
