#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/host_input.h"
#include "sim/image_store.h"
#include "sim/pty_link.h"
#include "sim/sim_config.h"
#include "sim/transcript.h"

namespace fw::sim {

// The device's side of an image write after it has answered 0xAA: the
// 30-byte header, the header answer, then the numbered blocks, each checked
// and answered, until the final block (number f + 1) is accepted and the
// image is stored.
class ImageReceiver {
 public:
  ImageReceiver(const SimConfig& config, PtyLink& link, HostInput& input, Transcript& transcript, FaultPlan& faults,
                ImageStore& store)
      : m_config(config), m_link(link), m_input(input), m_transcript(transcript), m_faults(faults), m_store(store) {}

  ExchangeOutcome Receive(int occurrence);

 private:
  // Reads `count` bytes of the block phase, hanging up first when a
  // hang-up fault's byte count is reached.
  ExchangeOutcome ReadBlockBytes(std::uint8_t* out, std::size_t count, const char* what);
  ExchangeOutcome Abandon(LinkStatus status, const std::string& what);
  ExchangeOutcome HangUp(std::size_t at);

  const SimConfig& m_config;
  PtyLink& m_link;
  HostInput& m_input;
  Transcript& m_transcript;
  FaultPlan& m_faults;
  ImageStore& m_store;

  const FaultSpec* m_hangUpFault = nullptr;
  std::size_t m_blockPhaseBytes = 0;
};

}  // namespace fw::sim
