#include "sim/image_receiver.h"

#include <algorithm>

#include "device/protocol_codes.h"

namespace fw::sim {
namespace {

constexpr std::size_t kGroup = protocol::kFramedGroupSize;
constexpr std::size_t kData = protocol::kBlockDataSize;
constexpr std::size_t kTrailer = kGroup - kData;
constexpr std::size_t kSumBytes = 3;

// Image header layout (30 bytes, host to device).
constexpr std::size_t kLengthOffset = 0;  // 3 bytes, most significant first
constexpr std::size_t kNameOffset = 3;    // 21 bytes, zero-padded
constexpr std::size_t kDayOffset = 24;
constexpr std::size_t kMonthOffset = 25;
constexpr std::size_t kYearOffset = 26;   // year - 1980
constexpr std::size_t kHourOffset = 27;
constexpr std::size_t kMinuteOffset = 28;
constexpr std::size_t kSecondOffset = 29;

}  // namespace

ExchangeOutcome ImageReceiver::Abandon(LinkStatus status, const std::string& what) {
  std::string reason;
  ExchangeOutcome outcome = ExchangeOutcome::kAbandoned;
  switch (status) {
    case LinkStatus::kTimeout:
      reason = "no progress from the host for " + std::to_string(m_config.exchangeTimeout.count()) + " ms " + what;
      break;
    case LinkStatus::kStopped:
      reason = "stop requested " + what;
      outcome = ExchangeOutcome::kStopped;
      break;
    case LinkStatus::kClosed:
    case LinkStatus::kOk:
      reason = "line failed " + what;
      outcome = ExchangeOutcome::kLinkClosed;
      break;
  }
  m_transcript.Write("abandoned", {{"command", "write-image"}, {"reason", reason}});
  return outcome;
}

ExchangeOutcome ImageReceiver::HangUp(std::size_t at) {
  m_transcript.Write("fault", FaultPlan::Describe(*m_hangUpFault));
  m_link.HangUp();
  m_transcript.Write("hangup", {{"command", "write-image"}, {"at", at}});
  return ExchangeOutcome::kHungUp;
}

ExchangeOutcome ImageReceiver::ReadBlockBytes(std::uint8_t* out, std::size_t count, const char* what) {
  for (std::size_t i = 0; i < count; ++i) {
    if (m_hangUpFault != nullptr && m_blockPhaseBytes == m_hangUpFault->at) return HangUp(m_blockPhaseBytes);
    const LinkStatus status = m_link.ReadByte(out[i], m_config.exchangeTimeout);
    if (status != LinkStatus::kOk) return Abandon(status, std::string("while reading ") + what);
    ++m_blockPhaseBytes;
  }
  return ExchangeOutcome::kDone;
}

ExchangeOutcome ImageReceiver::Receive(int occurrence) {
  std::uint8_t header[protocol::kImageHeaderSize];
  for (std::uint8_t& byte : header) {
    const LinkStatus status = m_input.ReadExchangeByte(byte, m_config.exchangeTimeout);
    if (status != LinkStatus::kOk) return Abandon(status, "while reading the image header");
  }
  ReceivedImage image;
  image.length = (std::uint32_t{header[kLengthOffset]} << 16) | (std::uint32_t{header[kLengthOffset + 1]} << 8) |
                 header[kLengthOffset + 2];
  std::copy_n(header + kNameOffset, image.nameField.size(), image.nameField.begin());
  image.day = header[kDayOffset];
  image.month = header[kMonthOffset];
  image.yearSince1980 = header[kYearOffset];
  image.hour = header[kHourOffset];
  image.minute = header[kMinuteOffset];
  image.second = header[kSecondOffset];

  std::uint8_t answer = m_config.headerAnswer;
  if (const FaultSpec* fault = m_faults.Find(FaultCommand::kWriteImage, occurrence, {FaultAction::kHeaderAnswer})) {
    m_transcript.Write("fault", FaultPlan::Describe(*fault));
    answer = fault->byte;
  }
  const LinkStatus answered = m_link.WriteByte(answer, m_config.exchangeTimeout);
  std::string name;
  for (std::uint8_t byte : image.nameField) {
    if (byte == 0) break;
    name.push_back(static_cast<char>(byte));
  }
  m_transcript.Write("image-header", {{"length", image.length},
                                      {"name", name},
                                      {"day", image.day},
                                      {"month", image.month},
                                      {"year_since_1980", image.yearSince1980},
                                      {"hour", image.hour},
                                      {"minute", image.minute},
                                      {"second", image.second},
                                      {"answer", HexByte(answer)}});
  if (answered != LinkStatus::kOk) return Abandon(answered, "while answering the image header");
  if (answer != protocol::kSendBlocks) return ExchangeOutcome::kDone;

  // f full groups of 1000 data and 2 trailer bytes, then the final group;
  // the final block carries the number f + 1 and r data bytes (none when r <= 0).
  const std::size_t length = image.length;
  const int fullBlocks = static_cast<int>(length / kGroup);
  const std::size_t finalGroupSize = length - static_cast<std::size_t>(fullBlocks) * kGroup;
  const std::size_t finalDataSize = finalGroupSize > kTrailer ? finalGroupSize - kTrailer : 0;
  const int finalNumber = fullBlocks + 1;
  image.framed.assign(length, 0);

  m_hangUpFault = m_faults.Find(FaultCommand::kWriteImage, occurrence, {FaultAction::kHangUpAtByte});
  m_blockPhaseBytes = 0;
  int expected = fullBlocks > 0 ? 0 : finalNumber;
  std::vector<std::uint8_t> block(kData + kSumBytes + kTrailer);
  while (true) {
    std::uint8_t numberBytes[2];
    if (auto outcome = ReadBlockBytes(numberBytes, 2, "a block number"); outcome != ExchangeOutcome::kDone) {
      return outcome;
    }
    const int number = (numberBytes[0] << 8) | numberBytes[1];
    // A number that is no block of this image cannot say how long its block
    // is; the block the device waits for can.
    const int sizedAs = (number < fullBlocks || number == finalNumber) ? number : expected;
    const std::size_t dataSize = sizedAs == finalNumber ? finalDataSize : kData;
    const std::string what = "block " + std::to_string(number);
    if (auto outcome = ReadBlockBytes(block.data(), dataSize + kSumBytes + kTrailer, what.c_str());
        outcome != ExchangeOutcome::kDone) {
      return outcome;
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < dataSize; ++i) sum += block[i];
    const std::uint8_t* sumBytes = block.data() + dataSize;
    const std::uint32_t sentSum = (std::uint32_t{sumBytes[0]} << 16) | (std::uint32_t{sumBytes[1]} << 8) | sumBytes[2];
    const bool numberOk = number == expected;
    const bool sumOk = (sum & 0xFFFFFF) == sentSum;
    image.blocksSeen.push_back(number);

    nlohmann::json event = {{"number", number}, {"expected", expected}, {"data_bytes", dataSize},
                            {"sum", sentSum},   {"sum_ok", sumOk},      {"answer", nullptr}};
    if (const FaultSpec* silence = m_faults.FindBlockSilence(occurrence, number)) {
      m_transcript.Write("fault", FaultPlan::Describe(*silence));
      m_transcript.Write("block", event);
      m_transcript.Write("abandoned", {{"command", "write-image"}, {"reason", "block " + std::to_string(number) + " left unanswered"}});
      return ExchangeOutcome::kAbandoned;
    }
    std::uint8_t answer = numberOk && sumOk ? protocol::kBlockAccepted : 0x3F;
    if (const FaultSpec* fault = m_faults.TakeBlockAnswer(occurrence, number)) {
      m_transcript.Write("fault", FaultPlan::Describe(*fault));
      answer = fault->byte;
    }
    const LinkStatus sent = m_link.WriteByte(answer, m_config.exchangeTimeout);
    event["answer"] = HexByte(answer);
    m_transcript.Write("block", event);
    if (sent != LinkStatus::kOk) return Abandon(sent, "while answering " + what);
    if (answer == protocol::kBlockAbandon) {
      m_transcript.Write("abandoned", {{"command", "write-image"}, {"reason", what + " answered 0x00"}});
      return ExchangeOutcome::kAbandoned;
    }
    if (answer != protocol::kBlockAccepted || !numberOk || !sumOk) continue;

    if (number < fullBlocks) {
      const std::size_t offset = static_cast<std::size_t>(number) * kGroup;
      std::copy_n(block.begin(), kData, image.framed.begin() + static_cast<std::ptrdiff_t>(offset));
      std::copy_n(block.begin() + kData + kSumBytes, kTrailer,
                  image.framed.begin() + static_cast<std::ptrdiff_t>(offset + kData));
      expected = number + 1 < fullBlocks ? number + 1 : finalNumber;
      continue;
    }
    // The final group is the last finalGroupSize bytes of its data and
    // trailer: when it is shorter than the two trailer bytes, the trailer
    // repeats bytes that the last full group already placed.
    std::vector<std::uint8_t> tail(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(dataSize));
    tail.insert(tail.end(), sumBytes + kSumBytes, sumBytes + kSumBytes + kTrailer);
    std::copy(tail.end() - static_cast<std::ptrdiff_t>(finalGroupSize), tail.end(),
              image.framed.begin() + static_cast<std::ptrdiff_t>(length - finalGroupSize));
    auto stored = m_store.Store(image);
    if (!stored) {
      m_transcript.Write("error", {{"command", "write-image"}, {"message", stored.error().message}});
      return ExchangeOutcome::kDone;
    }
    m_transcript.Write("image-stored", {{"seq", stored->seq},
                                        {"framed", stored->framedName},
                                        {"image", stored->imageName},
                                        {"sidecar", stored->sidecarName},
                                        {"length", image.length}});
    return ExchangeOutcome::kDone;
  }
}

}  // namespace fw::sim
