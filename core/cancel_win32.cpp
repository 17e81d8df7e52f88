#include <winsock2.h>
#include <windows.h>

#include "core/cancel.h"

namespace fw {
namespace {

// Windows has no pipe that Winsock's waits (and so libcurl's) accept; a
// connected pair of loopback sockets serves instead. Nothing is ever sent
// on it but the wake byte, and the listening socket is closed at once.
bool MakeSocketPair(SOCKET ends[2]) {
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  SOCKET writer = INVALID_SOCKET;
  SOCKET reader = INVALID_SOCKET;
  const bool made =
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ::listen(listener, 1) == 0 &&
      (writer = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) != INVALID_SOCKET &&
      ::connect(writer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      (reader = ::accept(listener, nullptr, nullptr)) != INVALID_SOCKET;
  ::closesocket(listener);
  u_long nonBlocking = 1;
  if (!made || ::ioctlsocket(reader, FIONBIO, &nonBlocking) != 0 || ::ioctlsocket(writer, FIONBIO, &nonBlocking) != 0) {
    if (writer != INVALID_SOCKET) ::closesocket(writer);
    if (reader != INVALID_SOCKET) ::closesocket(reader);
    return false;
  }
  ends[0] = reader;
  ends[1] = writer;
  return true;
}

}  // namespace

CancelToken::CancelToken() {
  // Winsock counts its users; this one stays for the token's life.
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) == 0) {
    SOCKET ends[2];
    m_hasWake = MakeSocketPair(ends);
    if (m_hasWake) {
      m_wake[0] = ends[0];
      m_wake[1] = ends[1];
    } else {
      ::WSACleanup();
    }
  }
  m_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CancelToken::~CancelToken() {
  if (m_event != nullptr) ::CloseHandle(m_event);
  if (!m_hasWake) return;
  ::closesocket(static_cast<SOCKET>(m_wake[0]));
  ::closesocket(static_cast<SOCKET>(m_wake[1]));
  ::WSACleanup();
}

void CancelToken::Request(int signalNumber) noexcept {
  int expected = 0;
  if (signalNumber != 0) m_signal.compare_exchange_strong(expected, signalNumber, std::memory_order_acq_rel);
  m_requested.store(true, std::memory_order_release);
  if (m_event != nullptr) ::SetEvent(m_event);
  // One byte keeps the reading end readable; a full buffer already is.
  if (m_hasWake) {
    const char wake = 1;
    (void)::send(static_cast<SOCKET>(m_wake[1]), &wake, 1, 0);
  }
}

void CancelToken::Reset() noexcept {
  m_requested.store(false, std::memory_order_release);
  m_signal.store(0, std::memory_order_release);
  if (m_event != nullptr) ::ResetEvent(m_event);
  if (m_hasWake) {
    char drained[64];
    while (::recv(static_cast<SOCKET>(m_wake[0]), drained, sizeof drained, 0) > 0) {
    }
  }
}

}  // namespace fw
