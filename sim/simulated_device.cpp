/*
 * Plays the device side of a serial protocol: a loop takes one byte at a time from the host,
 * treats it as a command code and runs that exchange to its end before it listens again. An
 * exchange that expects an answer first looks up the faults planned for its command and
 * occurrence, then sends a reply code and whatever payload belongs to it. The handlers report an
 * ExchangeOutcome; a finished or abandoned exchange lets the loop go on, while the other outcomes
 * become the StopReason that ends it. Long waits also watch the stop flag, so a signal can end an
 * exchange halfway.
 */
#include "sim/simulated_device.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "device/protocol_codes.h"
#include "sim/stop_signal.h"

namespace fw::sim {
namespace {

using std::chrono::milliseconds;

// Between exchanges the device wakes this often to write pending unknown
// bytes to the transcript and to check the idle stop condition.
constexpr milliseconds kIdleSlice{200};
// How long the end code's remaining copies may take to arrive before a
// stop after an end code.
constexpr milliseconds kRepetitionWait{200};
// Caps only what a transcript line lists; the count beside it covers all bytes. 100 unknown bytes
// without a pause give 64 shown and a count of 100.
constexpr std::size_t kUnknownBytesShown = 64;
// The endless fault's stream leaves in pieces of this size.
constexpr std::size_t kEndlessChunk = 64;

// Record byte positions the transcript reports (the password stays out).
constexpr std::size_t kDeviceNumberOffset = 5;
// The version takes two bytes, high byte first, so its low byte is at 13.
constexpr std::size_t kFirmwareHighOffset = 12;

// Three bytes, most significant first: 60000 is 0x00EA60 and gives 00 EA 60. Lengths up to
// 0xFFFFFF fit; the casts drop higher bits.
std::vector<std::uint8_t> LengthBytes(std::size_t length) {
  return {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

// The separator goes between bytes only: 0x12 and 0x34 give "12 34" with a space and "1234" with
// an empty separator. An empty span gives an empty string.
std::string HexString(std::span<const std::uint8_t> bytes, const char* separator) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    if (i > 0) text += separator;
    text += pair;
  }
  return text;
}

// Waits `duration`, or less when a stop is requested. False on a stop.
bool Stall(milliseconds duration) {
  // Sleeping in slices means a stop request is noticed after about 20 ms, even in a stall of many
  // seconds. The last slice shrinks to what is left, so a 50 ms stall sleeps roughly 20, 20 and 10
  // ms.
  constexpr milliseconds kSlice{20};
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (StopRequested()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, until - std::chrono::steady_clock::now()));
  }
  return true;
}

}  // namespace

// A failed link appears as "error". The switch has no default label, so "?" is left for values
// outside the enumeration.
const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::kSignal: return "signal";
    case StopReason::kEndCode: return "end-code";
    case StopReason::kIdle: return "idle";
    case StopReason::kHangUp: return "hangup";
    case StopReason::kLinkFailed: return "error";
  }
  return "?";
}

// Config, link and transcript are kept by reference and must outlive the device. Members are
// initialised in the order of their declaration, so m_imageReceiver has to stay declared after the
// input, faults, memory and store it is given.
SimulatedDevice::SimulatedDevice(const SimConfig& config, PtyLink& link, Transcript& transcript)
    : m_config(config),
      m_link(link),
      m_transcript(transcript),
      m_input(link, transcript),
      m_faults(config.faults),
      m_memory(config),
      m_store(config.outDir),
      m_imageReceiver(config, link, m_input, transcript, m_faults, m_store, m_memory) {}

// Writes a run of unknown bytes as one line instead of one line per byte. The count, not the
// capped byte list, decides whether anything is pending.
void SimulatedDevice::FlushUnknownBytes() {
  if (m_unknownCount == 0) return;
  m_transcript.Write("unknown", {{"bytes", HexString(m_unknownBytes, " ")}, {"count", m_unknownCount}});
  m_unknownBytes.clear();
  m_unknownCount = 0;
}

StopReason SimulatedDevice::Serve() {
  auto lastByte = PtyLink::Clock::now();
  while (true) {
    std::uint8_t byte = 0;
    const LinkStatus status = m_input.NextIdleByte(byte, kIdleSlice);
    if (status == LinkStatus::kTimeout) {
      FlushUnknownBytes();
      // Idle time is checked only when a slice runs out, so the stop comes at the next slice end:
      // with an idle limit of 500 ms it falls at about 600 ms. Unknown bytes also restart the
      // clock.
      if (m_config.stop.idle.count() > 0 && PtyLink::Clock::now() - lastByte >= m_config.stop.idle) {
        return StopReason::kIdle;
      }
      continue;
    }
    // After a received byte the run of unknown bytes may still grow, so it stays pending. The
    // other statuses leave the loop, and the run would be lost if it were not written here.
    if (status != LinkStatus::kOk) FlushUnknownBytes();
    if (status == LinkStatus::kStopped) return StopReason::kSignal;
    if (status == LinkStatus::kClosed) return StopReason::kLinkFailed;
    lastByte = PtyLink::Clock::now();

    const ExchangeOutcome outcome = HandleCommand(byte);
    // Set a second time because an exchange can last for seconds, and that time must not count as
    // idle.
    lastByte = PtyLink::Clock::now();
    switch (outcome) {
      case ExchangeOutcome::kHungUp: return StopReason::kHangUp;
      case ExchangeOutcome::kStopped: return StopReason::kSignal;
      case ExchangeOutcome::kLinkClosed: return StopReason::kLinkFailed;
      case ExchangeOutcome::kDone:
      case ExchangeOutcome::kAbandoned: break;
    }
    // The log-stored code is not among these: even with afterEndCode set, the device goes on
    // listening after it.
    const bool endCode = byte == protocol::kFirmwareDone || byte == protocol::kEndSession;
    if (endCode && m_config.stop.afterEndCode) {
      m_input.SwallowOutstandingRepetitions(kRepetitionWait);
      return StopReason::kEndCode;
    }
  }
}

ExchangeOutcome SimulatedDevice::HandleCommand(std::uint8_t code) {
  const char* endName = nullptr;
  // Only a starting value. Each command that gets past the switch as an exchange assigns it again,
  // and the occurrence 0 is replaced once the command has been counted.
  Exchange exchange{FaultCommand::kIdentify, "identify", 0};
  switch (code) {
    case protocol::kIdentify: exchange = {FaultCommand::kIdentify, "identify", 0}; break;
    case protocol::kReadLog: exchange = {FaultCommand::kLog, "log", 0}; break;
    case protocol::kReadModule: exchange = {FaultCommand::kModule, "module", 0}; break;
    case protocol::kWriteImage: exchange = {FaultCommand::kWriteImage, "write-image", 0}; break;
    case protocol::kLogStored: endName = "log-stored-0x71"; break;
    case protocol::kFirmwareDone: endName = "end-0xB0"; break;
    case protocol::kEndSession: endName = "end-0xA0"; break;
    default:
      if (m_unknownBytes.size() < kUnknownBytesShown) m_unknownBytes.push_back(code);
      ++m_unknownCount;
      return ExchangeOutcome::kDone;
  }
  // Written before the command's own line so that the transcript keeps the order of arrival.
  FlushUnknownBytes();
  m_input.BeginCommand(code);
  if (endName != nullptr) {
    // End codes get no answer and no fault lookup. They are counted per code byte, so the first
    // 0xB0 and the first 0xA0 are both occurrence 1.
    m_transcript.Write("command",
                       {{"command", endName}, {"code", HexByte(code)}, {"occurrence", ++m_endCodeOccurrences[code]}});
    return ExchangeOutcome::kDone;
  }
  // Counted once per command and before any lookup, because the lookups here and in
  // SendWithPayload select faults by this number.
  exchange.occurrence = m_faults.CountOccurrence(exchange.command);
  m_transcript.Write("command",
                     {{"command", exchange.name}, {"code", HexByte(code)}, {"occurrence", exchange.occurrence}});

  // A device busy with something else answers late, but within the host's
  // byte time-out; the host's next bytes (an index, a header) wait for it.
  if (const FaultSpec* slow = m_faults.Find(exchange.command, exchange.occurrence, {FaultAction::kSlowReply})) {
    m_transcript.Write("fault", FaultPlan::Describe(*slow));
    if (!Stall(slow->stall)) return ExchangeOutcome::kStopped;
  }
  // Looked up separately from the slow reply so that both can act on one command: the device waits
  // first and then, for example, sends a wrong code.
  const FaultSpec* fault =
      m_faults.Find(exchange.command, exchange.occurrence,
                    {FaultAction::kSilent, FaultAction::kHangUp, FaultAction::kReply, FaultAction::kEndless});
  std::optional<std::uint8_t> wrongReply;
  if (fault != nullptr) {
    m_transcript.Write("fault", FaultPlan::Describe(*fault));
    // To Serve this is a finished exchange, so whatever the host sends next is taken as a new
    // command code.
    if (fault->action == FaultAction::kSilent) return ExchangeOutcome::kDone;
    if (fault->action == FaultAction::kHangUp) return HangUp(exchange, 0);
    if (fault->action == FaultAction::kEndless) return SendEndlessly(exchange);
    // Only kReply is left at this point. A set wrongReply makes the handlers send that byte and
    // end the exchange; an empty one means the regular answer.
    wrongReply = fault->byte;
  }
  switch (exchange.command) {
    case FaultCommand::kIdentify: return Identify(exchange, wrongReply);
    case FaultCommand::kLog: return SendLog(exchange, wrongReply);
    case FaultCommand::kModule: return SendModule(exchange, wrongReply);
    case FaultCommand::kWriteImage: return WriteImage(exchange, wrongReply);
  }
  return ExchangeOutcome::kDone;
}

// Turns a failed link status into an outcome and records why. Only a timeout lets Serve carry on
// with the next command. `what` ends the reason text, as in "no progress from the host for 3000 ms
// while sending".
ExchangeOutcome SimulatedDevice::Abandon(const Exchange& exchange, LinkStatus status, const std::string& what) {
  switch (status) {
    case LinkStatus::kTimeout:
      m_transcript.Write("abandoned", {{"command", exchange.name},
                                       {"reason", "no progress from the host for " +
                                                      std::to_string(m_config.exchangeTimeout.count()) + " ms " + what}});
      return ExchangeOutcome::kAbandoned;
    case LinkStatus::kStopped:
      m_transcript.Write("abandoned", {{"command", exchange.name}, {"reason", "stop requested " + what}});
      return ExchangeOutcome::kStopped;
    case LinkStatus::kClosed:
    case LinkStatus::kOk:
      break;
  }
  m_transcript.Write("abandoned", {{"command", exchange.name}, {"reason", "line failed " + what}});
  return ExchangeOutcome::kLinkClosed;
}

// `at` is only for the record: the payload bytes sent before the line closed, or 0 when the
// command's arrival triggers the hang-up.
ExchangeOutcome SimulatedDevice::HangUp(const Exchange& exchange, std::size_t at) {
  m_link.HangUp();
  m_transcript.Write("hangup", {{"command", exchange.name}, {"at", at}});
  return ExchangeOutcome::kHungUp;
}

ExchangeOutcome SimulatedDevice::SendEndlessly(const Exchange& exchange) {
  // Filler that looks like module data; the exact bytes do not matter.
  std::vector<std::uint8_t> chunk(kEndlessChunk);
  // The cast wraps at 256: i = 36 gives 252, and i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(7 * i);
  std::uint8_t reply = protocol::kIdentityFollows;
  if (exchange.command == FaultCommand::kLog) reply = protocol::kLogFollows;
  if (exchange.command == FaultCommand::kModule) reply = protocol::kModuleReady;
  // The same chunk is sent again and again, so the reply code recurs at the start of every 64
  // bytes and not just once.
  chunk.front() = reply;
  m_transcript.Write("reply", {{"command", exchange.name}, {"byte", HexByte(reply)}});
  std::size_t sent = 0;
  std::size_t received = 0;
  std::vector<std::uint8_t> receivedShown;
  // Without a pace rate the stream still keeps to the line rate, or it
  // would only spin.
  const auto chunkTime = std::chrono::microseconds(kEndlessChunk * protocol::kBitsPerByte * 1000000 / 57600);
  // Captures by reference, so the line shows the totals at the moment the stream ends. Each way
  // out of the loop goes through here to leave that line.
  auto finish = [&](ExchangeOutcome outcome, const char* reason) {
    m_transcript.Write("endless", {{"command", exchange.name},
                                   {"sent", sent},
                                   {"received", received},
                                   {"received_bytes", HexString(receivedShown, " ")},
                                   {"end", reason}});
    return outcome;
  };
  while (true) {
    // The short limit keeps the loop turning when nobody reads. A timeout adds nothing to `sent`
    // and falls through to the code below, which still looks at input and stop requests.
    const LinkStatus status = m_link.Write(chunk, kIdleSlice);
    if (status == LinkStatus::kOk) sent += chunk.size();
    if (status == LinkStatus::kStopped) return finish(ExchangeOutcome::kStopped, "signal");
    if (status == LinkStatus::kClosed) return finish(ExchangeOutcome::kLinkClosed, "line failed");
    // A full line (nobody reads) does not end it: the device keeps trying.
    if (m_config.paceBaud == 0 && !Stall(std::chrono::duration_cast<milliseconds>(chunkTime) + milliseconds(1))) {
      return finish(ExchangeOutcome::kStopped, "signal");
    }
    // What the host sends meanwhile goes unheard, but is counted: a host
    // that waits for quiet must send nothing here.
    std::uint8_t byte = 0;
    LinkStatus input = LinkStatus::kOk;
    // A zero wait takes only what has already arrived, so reading does not hold up the stream. The
    // usual end is a timeout, which neither check after the loop treats as a reason to stop.
    while ((input = m_input.ReadExchangeByte(byte, milliseconds(0))) == LinkStatus::kOk) {
      ++received;
      if (receivedShown.size() < kUnknownBytesShown) receivedShown.push_back(byte);
    }
    if (input == LinkStatus::kStopped) return finish(ExchangeOutcome::kStopped, "signal");
    if (input == LinkStatus::kClosed) return finish(ExchangeOutcome::kLinkClosed, "line failed");
  }
}

ExchangeOutcome SimulatedDevice::WriteOrAbandon(const Exchange& exchange, std::span<const std::uint8_t> bytes) {
  const LinkStatus status = m_link.Write(bytes, m_config.exchangeTimeout);
  if (status != LinkStatus::kOk) return Abandon(exchange, status, "while sending");
  return ExchangeOutcome::kDone;
}

// Head and payload go out in one write. The head is already built and is not adjusted to a cut:
// for a 100-byte log with silent_from_byte at 40, the host is told 100, gets 40 and waits for 60
// more.
ExchangeOutcome SimulatedDevice::SendWithPayload(const Exchange& exchange, std::vector<std::uint8_t> head,
                                                 std::span<const std::uint8_t> payload, std::size_t& sent,
                                                 std::optional<int> moduleIndex) {
  const FaultSpec* fault =
      m_faults.Find(exchange.command, exchange.occurrence,
                    {FaultAction::kSilentFromByte, FaultAction::kHangUpAtByte, FaultAction::kStallAtByte}, moduleIndex);
  sent = payload.size();
  // A fault past the end is neither applied nor recorded: 120 on a 100-byte payload sends
  // everything. Exactly 100 does apply, so the whole payload goes out before a hang-up.
  if (fault != nullptr && fault->at <= payload.size()) {
    m_transcript.Write("fault", FaultPlan::Describe(*fault));
    sent = fault->at;
  }
  head.insert(head.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(sent));
  if (auto outcome = WriteOrAbandon(exchange, head); outcome != ExchangeOutcome::kDone) return outcome;
  if (fault != nullptr && fault->at <= payload.size() && fault->action == FaultAction::kStallAtByte) {
    // A device busy elsewhere: it neither sends nor reads, then goes on
    // with the rest as if nothing had happened.
    if (!Stall(fault->stall)) return ExchangeOutcome::kStopped;
    // Must be taken before `sent` changes, since it starts at the old value: with 100 bytes and a
    // stall at 40 it covers bytes 40 to 99.
    const auto rest = payload.subspan(sent);
    sent = payload.size();
    return WriteOrAbandon(exchange, rest);
  }
  if (fault != nullptr && fault->at <= payload.size() && fault->action == FaultAction::kHangUpAtByte) {
    // Let the host take what was sent, as an adapter does before it is pulled.
    m_link.WaitUntilHostHasRead(m_config.exchangeTimeout);
    return HangUp(exchange, sent);
  }
  // A silent_from_byte fault ends here too: the device drops the rest and listens again as after a
  // full answer.
  return ExchangeOutcome::kDone;
}

ExchangeOutcome SimulatedDevice::Identify(const Exchange& exchange, std::optional<std::uint8_t> wrongReply) {
  // The junk comes before the reply code whether that code is right or wrong.
  std::vector<std::uint8_t> head = m_config.junkBeforeIdentity;
  const std::uint8_t reply = wrongReply.value_or(protocol::kIdentityFollows);
  head.push_back(reply);
  m_transcript.Write("reply", {{"command", exchange.name}, {"byte", HexByte(reply)}});
  if (wrongReply) return WriteOrAbandon(exchange, head);

  // Read from the device memory, not the configuration, because the module count can grow during a
  // run when written images are kept as modules.
  const auto& record = m_memory.IdentityRecord();
  std::size_t sent = 0;
  const ExchangeOutcome outcome = SendWithPayload(exchange, std::move(head), record, sent);
  // Bytes 0x01 and 0x06 give 1 * 256 + 6 = 262.
  const int firmware = (record[kFirmwareHighOffset] << 8) | record[kFirmwareHighOffset + 1];
  m_transcript.Write("identity",
                     {{"device_number", HexString(std::span(record).subspan(kDeviceNumberOffset, 5), "")},
                      {"module_count", record[kIdentityModuleCountOffset]},
                      {"firmware_version", firmware},
                      {"sent", sent}});
  return outcome;
}

ExchangeOutcome SimulatedDevice::SendLog(const Exchange& exchange, std::optional<std::uint8_t> wrongReply) {
  const std::uint8_t reply = wrongReply.value_or(protocol::kLogFollows);
  m_transcript.Write("reply", {{"command", exchange.name}, {"byte", HexByte(reply)}});
  // A wrong code goes out alone, without length or log, and leaves no "log" line.
  if (wrongReply) return WriteOrAbandon(exchange, std::span(&reply, 1));

  // 0x6A, the 24-bit length (most significant byte first), the log.
  std::vector<std::uint8_t> head{reply};
  const auto length = LengthBytes(m_config.log.size());
  head.insert(head.end(), length.begin(), length.end());
  std::size_t sent = 0;
  const ExchangeOutcome outcome = SendWithPayload(exchange, std::move(head), m_config.log, sent);
  // Written whatever the outcome, so a cut shows as `sent` below `length`, such as 40 of 100.
  m_transcript.Write("log", {{"length", m_config.log.size()}, {"sent", sent}});
  return outcome;
}

ExchangeOutcome SimulatedDevice::SendModule(const Exchange& exchange, std::optional<std::uint8_t> wrongReply) {
  const std::uint8_t reply = wrongReply.value_or(protocol::kModuleReady);
  m_transcript.Write("reply", {{"command", exchange.name}, {"byte", HexByte(reply)}});
  // The reply must go out on its own, because the host sends the module index only in answer to
  // it. After a wrong code no index is awaited.
  if (auto outcome = WriteOrAbandon(exchange, std::span(&reply, 1)); outcome != ExchangeOutcome::kDone || wrongReply) {
    return outcome;
  }
  std::uint8_t index = 0;
  const LinkStatus status = m_input.ReadExchangeByte(index, m_config.exchangeTimeout);
  if (status != LinkStatus::kOk) return Abandon(exchange, status, "while waiting for the module index");

  // Modules are numbered from 1; any other index gets an empty image.
  static const std::vector<std::uint8_t> kNoModule;
  const ModuleSpec* module = m_memory.Module(index);
  // Binds to an existing vector in both cases, so the image is not copied. Without a module the
  // host gets the length 00 00 00 and no data.
  const std::vector<std::uint8_t>& image = module != nullptr ? module->image : kNoModule;
  std::size_t sent = 0;
  // The index goes along so that a fault can be limited to one module.
  const ExchangeOutcome outcome = SendWithPayload(exchange, LengthBytes(image.size()), image, sent, index);
  m_transcript.Write("module", {{"index", index},
                                {"length", image.size()},
                                {"name", module != nullptr ? module->name : std::string()},
                                {"sent", sent}});
  return outcome;
}

ExchangeOutcome SimulatedDevice::WriteImage(const Exchange& exchange, std::optional<std::uint8_t> wrongReply) {
  const std::uint8_t reply = wrongReply.value_or(protocol::kImageReady);
  m_transcript.Write("reply", {{"command", exchange.name}, {"byte", HexByte(reply)}});
  if (auto outcome = WriteOrAbandon(exchange, std::span(&reply, 1)); outcome != ExchangeOutcome::kDone || wrongReply) {
    return outcome;
  }
  // The receiver shares the input, faults, store and memory with this class, so the occurrence is
  // all it needs to be told.
  return m_imageReceiver.Receive(exchange.occurrence);
}

}  // namespace fw::sim
