#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/result.h"

namespace fw {

// This process's own cap on the FTP sessions it holds at once, across all
// its threads. A station that backs up or updates many devices through one
// account sets it to what the site's server allows, so its devices queue
// here, first come first served, instead of being refused by the server in
// turn; every FtpSession takes a slot before its login and gives it back
// when it closes. 0 (the default) is no cap: a single run never waits here.
// Sessions open when the cap changes keep their slots.
void LimitConcurrentSessions(int sessions);
int ConcurrentSessionLimit();
// The sessions of this process that hold a slot now, those waiting for a
// full server included (every session takes one, cap or no cap).
int SessionsHoldingSlots();

// One session's place under the cap; given back when it is destroyed or
// released.
class SessionSlot {
 public:
  SessionSlot() = default;
  ~SessionSlot();
  SessionSlot(SessionSlot&& other) noexcept;
  SessionSlot& operator=(SessionSlot&& other) noexcept;
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;

  bool Held() const { return m_ticket != 0; }
  void Release();

 private:
  friend Result<SessionSlot> TakeSessionSlot(const std::function<void(int limit)>& beforeWaiting,
                                             std::chrono::milliseconds patience);
  explicit SessionSlot(std::uint64_t ticket) : m_ticket(ticket) {}
  std::uint64_t m_ticket = 0;
};

// A slot, at once where the cap allows, else after the sessions ahead have
// ended; `beforeWaiting` hears the cap once, before a wait begins. A stop
// request ends the wait (kCancelled) within a tenth of a second; the
// clean-up after a stop (inside a CleanupScope) gets its slot at once. A
// wait longer than `patience` ends as kTimeout: the process's own sessions
// end within minutes, so one that waits longer waits on itself.
Result<SessionSlot> TakeSessionSlot(const std::function<void(int limit)>& beforeWaiting,
                                    std::chrono::milliseconds patience = std::chrono::milliseconds::max());

}  // namespace fw
