#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/device_memory.h"
#include "sim/fault_plan.h"
#include "sim/host_input.h"
#include "sim/image_receiver.h"
#include "sim/image_store.h"
#include "sim/pty_link.h"
#include "sim/sim_config.h"
#include "sim/transcript.h"

namespace fw::sim {

// Why the simulator stopped serving, as written to the transcript.
enum class StopReason { kSignal, kEndCode, kIdle, kHangUp, kLinkFailed };
const char* StopReasonName(StopReason reason);

// The FK device: waits for command codes and serves each exchange as the
// config says, faults included.
class SimulatedDevice {
 public:
  SimulatedDevice(const SimConfig& config, PtyLink& link, Transcript& transcript);

  StopReason Serve();

 private:
  struct Exchange {
    FaultCommand command;
    const char* name;
    int occurrence;
  };

  ExchangeOutcome HandleCommand(std::uint8_t code);
  ExchangeOutcome Identify(const Exchange& exchange, std::optional<std::uint8_t> wrongReply);
  ExchangeOutcome SendLog(const Exchange& exchange, std::optional<std::uint8_t> wrongReply);
  ExchangeOutcome SendModule(const Exchange& exchange, std::optional<std::uint8_t> wrongReply);
  ExchangeOutcome WriteImage(const Exchange& exchange, std::optional<std::uint8_t> wrongReply);

  // Sends `head` and then `payload`, cut short by a silent_from_byte or
  // hangup_at_byte fault, or held up in the middle by a stall_at_byte fault. `sent` receives the payload bytes sent.
  ExchangeOutcome SendWithPayload(const Exchange& exchange, std::vector<std::uint8_t> head,
                                  std::span<const std::uint8_t> payload, std::size_t& sent,
                                  std::optional<int> moduleIndex = std::nullopt);
  ExchangeOutcome WriteOrAbandon(const Exchange& exchange, std::span<const std::uint8_t> bytes);
  ExchangeOutcome Abandon(const Exchange& exchange, LinkStatus status, const std::string& what);
  ExchangeOutcome HangUp(const Exchange& exchange, std::size_t at);
  // The endless fault: the reply code, then filler bytes until the
  // simulator is stopped, whether or not the host reads them.
  ExchangeOutcome SendEndlessly(const Exchange& exchange);
  void FlushUnknownBytes();

  const SimConfig& m_config;
  PtyLink& m_link;
  Transcript& m_transcript;
  HostInput m_input;
  FaultPlan m_faults;
  DeviceMemory m_memory;
  ImageStore m_store;
  ImageReceiver m_imageReceiver;
  std::vector<std::uint8_t> m_unknownBytes;
  std::size_t m_unknownCount = 0;
  std::map<std::uint8_t, int> m_endCodeOccurrences;
};

}  // namespace fw::sim
