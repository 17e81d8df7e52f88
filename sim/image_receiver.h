#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_memory.h"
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
// image is stored (and, where the config says so, kept as a module).
class ImageReceiver {
 public:
  ImageReceiver(const SimConfig& config, PtyLink& link, HostInput& input, Transcript& transcript, FaultPlan& faults,
                ImageStore& store, DeviceMemory& memory)
      : m_config(config),
        m_link(link),
        m_input(input),
        m_transcript(transcript),
        m_faults(faults),
        m_store(store),
        m_memory(memory) {}

  ExchangeOutcome Receive(int occurrence);

 private:
  // Where the blocks of an image of `length` framed bytes belong.
  struct BlockLayout {
    explicit BlockLayout(std::size_t framedLength);
    // The data bytes that follow a block's number on the wire while the
    // device waits for block `expected`.
    std::size_t DataSize(int number, int expected) const;

    std::size_t length;
    int fullBlocks;              // f
    std::size_t finalGroupSize;  // the bytes after the last full group
    std::size_t finalDataSize;   // r, or 0 when r <= 0
    int finalNumber;             // f + 1
  };

  // One block as it came over the line, without its number.
  struct ArrivedBlock {
    int number = 0;
    std::size_t dataSize = 0;
    std::vector<std::uint8_t> bytes;  // the data, 3 sum bytes, 2 trailer bytes

    std::uint32_t SentSum() const;
    bool SumOk() const;
    const std::uint8_t* Trailer() const;
  };

  ExchangeOutcome ReceiveHeader(ReceivedImage& image);
  std::uint8_t ChooseHeaderAnswer(int occurrence);
  ExchangeOutcome SendHeaderAnswer(const ReceivedImage& image, std::uint8_t answer);

  // Takes blocks until the final one is accepted, then stores the image.
  ExchangeOutcome ReceiveBlocks(int occurrence, ReceivedImage& image);
  ExchangeOutcome ReadBlock(const BlockLayout& layout, int expected, ArrivedBlock& block);
  // Reads `count` bytes of the block phase, hanging up first when a
  // hang-up fault's byte count is reached.
  ExchangeOutcome ReadBlockBytes(std::uint8_t* out, std::size_t count, const char* what);
  ExchangeOutcome LeaveUnanswered(const FaultSpec& silence, const nlohmann::json& event, int number);
  std::uint8_t ChooseBlockAnswer(int occurrence, int number, bool intact);
  // Sends the answer and records the block with it in `event`.
  ExchangeOutcome SendBlockAnswer(std::uint8_t answer, nlohmann::json& event, int number);
  // Puts an accepted block's data and trailer bytes where the host's buffer had them.
  static void PlaceBlock(const BlockLayout& layout, const ArrivedBlock& block, std::vector<std::uint8_t>& framed);
  void StoreImage(const ReceivedImage& image);
  // The image as the device keeps it in its memory: deframed, less the
  // byte a drop_byte fault names.
  void KeepAsModule(int occurrence, const ReceivedImage& image);

  ExchangeOutcome Abandon(LinkStatus status, const std::string& what);
  ExchangeOutcome HangUp(std::size_t at);

  const SimConfig& m_config;
  PtyLink& m_link;
  HostInput& m_input;
  Transcript& m_transcript;
  FaultPlan& m_faults;
  ImageStore& m_store;
  DeviceMemory& m_memory;

  const FaultSpec* m_hangUpFault = nullptr;
  std::size_t m_blockPhaseBytes = 0;
};

}  // namespace fw::sim
