#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace fw {

// How a login refused for "too many sessions" is told from every other
// refusal, and how long a session waits before it asks again.
//
// The server programs a site may run refuse the session over their limit
// in different places and words, never with a code of its own:
//   pyftpdlib  greeting  421 Too many connections from the same IP address.
//                        421 Too many connections. Service temporarily unavailable.
//   pure-ftpd  greeting  421 Too many connections (1) from this IP            (-C)
//                        421 1 users (the maximum) are already logged in, sorry   (-c)
//              PASS      421 I can't accept more than 1 connections as the same user  (-y)
//   proftpd    PASS      530 Sorry, the maximum number of clients (1) from your host are already connected.
//                        530 Sorry, the maximum number of clients (1) for this user are already connected.
//                        530 Sorry, the maximum number of allowed clients (1) are already connected.
//              greeting  530 Sorry, the maximum number of connections (1) for your host are already connected.
//   vsftpd     greeting  421 There are too many connections from your internet address.
//                        421 There are too many connected users, please try later.
// A 421 alone also ends sessions for other reasons (a shutdown, an idle
// limit), and a 530 alone is a wrong password: both need the words. A
// connection closed without any reply is a network failure and is never
// taken for a limit.

// Whether the final reply to a greeting or a login says the server holds
// as many sessions as it allows: its code, and its words (every line, each
// without its leading code).
bool IsSessionLimitReply(int code, std::string_view words);

// The number of sessions the reply's words name ("(1)", "more than 2"),
// where they name one.
std::optional<int> SessionLimitCount(std::string_view words);

// The pause before the next login after `refusals` refusals (1 for the
// first): it grows, so that a long wait costs the server few logins, up to
// a ceiling that keeps a freed session from standing unused for long.
std::chrono::milliseconds SessionLimitPause(int refusals);

// How long a session waits in all for the server to let it in. Dead
// clients hold their sessions on the server until its idle limit ends them
// (vsftpd 300 s, proftpd 600 s by default), and a station's own devices each
// hold theirs for one upload; past this bound something else keeps the
// sessions, and the step fails as a server out of reach (what the device
// gave waits in the outbox).
inline constexpr std::chrono::milliseconds kSessionLimitPatience = std::chrono::minutes(10);

}  // namespace fw
