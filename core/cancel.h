#pragma once

#include <atomic>
#include <cstdint>

namespace fw {

// What a wait can watch beside its own descriptor: the read end of a pipe on
// POSIX; on Windows a socket, the only thing libcurl's and Winsock's waits
// accept (a SOCKET is an unsigned pointer-sized number there).
#ifdef _WIN32
using WakeDescriptorType = std::uintptr_t;
#else
using WakeDescriptorType = int;
#endif

// A request to stop the running operation, made by a stop signal on the
// command line or by the user in the dialog. Every wait of an operation
// (a serial read, an FTP transfer) watches the one process-wide token, so a
// read that would wait 2000 ms for its byte ends as soon as the request is
// made. Where the request is honoured is each step's choice: reads stop at
// once, an image write only after the answer to the block in flight, and
// the self-update's write-and-rename never (see UninterruptibleScope).
class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Asks the operation to stop. Async-signal-safe: an atomic store and one
  // write() to a non-blocking pipe (on Windows a send() on a socket and
  // SetEvent, from the console's handler thread). `signalNumber` is 0 when no signal
  // asked (the dialog).
  void Request(int signalNumber = 0) noexcept;
  bool IsRequested() const noexcept { return m_requested.load(std::memory_order_acquire); }
  // The signal that asked first, 0 for none or for the dialog.
  int RequestingSignal() const noexcept { return m_signal.load(std::memory_order_acquire); }

  // A descriptor that turns readable once a stop was requested, for poll()
  // beside the descriptor a step waits on. Only valid when HasWake(): the
  // pipe (or socket pair) may not have been made; IsRequested() still works
  // then, only the wake-up is slower.
  WakeDescriptorType WakeDescriptor() const noexcept { return m_wake[0]; }
  bool HasWake() const noexcept { return m_hasWake; }
  // Windows: a manual-reset event (a HANDLE) that is signalled once a stop
  // was requested, for WaitForMultipleObjects beside an overlapped read.
  // Null on POSIX and when it could not be made.
  void* WakeEvent() const noexcept { return m_event; }

  // Clears a request before the next operation (the dialog runs many).
  void Reset() noexcept;

 private:
  std::atomic<bool> m_requested{false};
  std::atomic<int> m_signal{0};
  WakeDescriptorType m_wake[2] = {};
  bool m_hasWake = false;
  void* m_event = nullptr;
};

// The token every operation of this process watches.
CancelToken& OperationCancel();

// While one of these lives, a second stop signal does not end the process
// at once: the end waits until the last scope closes. It guards the steps
// whose interruption would leave damage behind, such as the self-update's
// write of the new program and its rename onto the program path.
class UninterruptibleScope {
 public:
  UninterruptibleScope() noexcept;
  ~UninterruptibleScope();
  UninterruptibleScope(const UninterruptibleScope&) = delete;
  UninterruptibleScope& operator=(const UninterruptibleScope&) = delete;
};

// While one of these lives, waits do not end on a stop request: the clean-up
// after a stop (removing an upload's ".part", telling the device the
// session is over) has to talk to the peer. A second signal still ends the
// process at once.
class CleanupScope {
 public:
  CleanupScope() noexcept;
  ~CleanupScope();
  CleanupScope(const CleanupScope&) = delete;
  CleanupScope& operator=(const CleanupScope&) = delete;
};

// Whether a wait should end now: a stop was requested and no CleanupScope
// is open.
bool StopHonoured() noexcept;

// What a stop signal does, called from the signal handler (async-signal-
// safe): the first asks the operation to stop; a second one while it stops
// ends the process at once with 128 + the signal's number, or as soon as
// the last UninterruptibleScope closes.
void HandleStopSignal(int signalNumber) noexcept;

// The exit status after a stop by `signalNumber`: 128 + its number, as a
// shell reports a program the signal ended (130 for Ctrl-C).
constexpr int ExitStatusForSignal(int signalNumber) { return 128 + signalNumber; }

}  // namespace fw
