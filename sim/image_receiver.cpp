/*
 * Plays the device's part in an image write, from the 30-byte header to the stored image. The
 * header fixes the framed length, from which the block layout follows; each block is then read,
 * checked, answered and, if accepted and intact, copied to its place in the framed buffer.
 * Configured faults can replace an answer, withhold it or close the line. Each step returns an
 * outcome, and anything but done ends the exchange at once. The transcript records each stage,
 * failed ones included.
 */
#include "sim/image_receiver.h"

#include <algorithm>

#include "device/protocol_codes.h"

namespace fw::sim {
namespace {

constexpr std::size_t kGroup = protocol::kFramedGroupSize;
constexpr std::size_t kData = protocol::kBlockDataSize;
constexpr std::size_t kTrailer = kGroup - kData;
// The sum travels between data and trailer but is not part of the framed image: a full block takes
// 2 + 1000 + 3 + 2 = 1007 bytes on the line and 1002 in the buffer.
constexpr std::size_t kSumBytes = 3;

// The host sends a block again after any answer other than 0x50 and 0x00;
// this device asks for it with '?' when the number or the sum is wrong.
constexpr std::uint8_t kBlockSendAgain = 0x3F;

// Image header layout (30 bytes, host to device).
constexpr std::size_t kLengthOffset = 0;  // 3 bytes, most significant first
constexpr std::size_t kNameOffset = 3;    // 21 bytes, zero-padded
constexpr std::size_t kDayOffset = 24;
constexpr std::size_t kMonthOffset = 25;
constexpr std::size_t kYearOffset = 26;   // year - 1980
constexpr std::size_t kHourOffset = 27;
constexpr std::size_t kMinuteOffset = 28;
constexpr std::size_t kSecondOffset = 29;

// Bytes 00 09 C4 give 9 * 256 + 196 = 2500.
std::uint32_t BigEndian24(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
}

// Date and time bytes are taken over as sent, with no range check, and the name keeps its padding
// zeros.
ReceivedImage ImageFromHeader(const std::uint8_t (&header)[protocol::kImageHeaderSize]) {
  ReceivedImage image;
  image.length = BigEndian24(header + kLengthOffset);
  std::copy_n(header + kNameOffset, image.nameField.size(), image.nameField.begin());
  image.day = header[kDayOffset];
  image.month = header[kMonthOffset];
  image.yearSince1980 = header[kYearOffset];
  image.hour = header[kHourOffset];
  image.minute = header[kMinuteOffset];
  image.second = header[kSecondOffset];
  return image;
}

std::string BlockName(int number) { return "block " + std::to_string(number); }

}  // namespace

// f full groups of 1000 data and 2 trailer bytes, then the final group; the
// final block carries the number f + 1 and r data bytes (none when r <= 0).
ImageReceiver::BlockLayout::BlockLayout(std::size_t framedLength)
    : length(framedLength),
      fullBlocks(static_cast<int>(framedLength / kGroup)),
      finalGroupSize(framedLength - static_cast<std::size_t>(fullBlocks) * kGroup),
      finalDataSize(finalGroupSize > kTrailer ? finalGroupSize - kTrailer : 0),
      finalNumber(fullBlocks + 1) {}

// A framed length of 2500 gives two full groups and 496 bytes over, so the blocks are 0, 1 and 3,
// the last with 494 data bytes. Number 2 is never a block. If it arrives while block 3 is awaited,
// 494 data bytes are read for it, which keeps the reader in step with the host when only the
// number was damaged.
std::size_t ImageReceiver::BlockLayout::DataSize(int number, int expected) const {
  // A number that is no block of this image cannot say how long its block
  // is; the block the device waits for can.
  const int sizedAs = (number < fullBlocks || number == finalNumber) ? number : expected;
  return sizedAs == finalNumber ? finalDataSize : kData;
}

std::uint32_t ImageReceiver::ArrivedBlock::SentSum() const { return BigEndian24(bytes.data() + dataSize); }

// The sum covers the data alone, not the block number or the trailer. With no data bytes it must
// be zero.
bool ImageReceiver::ArrivedBlock::SumOk() const {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < dataSize; ++i) sum += bytes[i];
  return (sum & 0xFFFFFF) == SentSum();
}

const std::uint8_t* ImageReceiver::ArrivedBlock::Trailer() const { return bytes.data() + dataSize + kSumBytes; }

// Turns a failed read or write into the exchange's outcome and logs the reason. Callers pass only
// failed statuses; kOk is listed just to complete the switch.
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

// Needs m_hangUpFault to be set. `at` is the number of block bytes read before the line closed.
ExchangeOutcome ImageReceiver::HangUp(std::size_t at) {
  m_transcript.Write("fault", FaultPlan::Describe(*m_hangUpFault));
  m_link.HangUp();
  m_transcript.Write("hangup", {{"command", "write-image"}, {"at", at}});
  return ExchangeOutcome::kHungUp;
}

ExchangeOutcome ImageReceiver::Receive(int occurrence) {
  ReceivedImage image;
  if (auto outcome = ReceiveHeader(image); outcome != ExchangeOutcome::kDone) return outcome;
  const std::uint8_t answer = ChooseHeaderAnswer(occurrence);
  if (auto outcome = SendHeaderAnswer(image, answer); outcome != ExchangeOutcome::kDone) return outcome;
  // Any other answer refuses the image, which is a complete exchange: no blocks follow and nothing
  // is stored.
  if (answer != protocol::kSendBlocks) return ExchangeOutcome::kDone;
  return ReceiveBlocks(occurrence, image);
}

ExchangeOutcome ImageReceiver::ReceiveHeader(ReceivedImage& image) {
  std::uint8_t header[protocol::kImageHeaderSize];
  for (std::uint8_t& byte : header) {
    // Reading through m_input drops copies of the command code still arriving ahead of the header.
    // The first byte that is no copy ends this, so the rest of the header passes unchanged.
    const LinkStatus status = m_input.ReadExchangeByte(byte, m_config.exchangeTimeout);
    if (status != LinkStatus::kOk) return Abandon(status, "while reading the image header");
  }
  image = ImageFromHeader(header);
  return ExchangeOutcome::kDone;
}

std::uint8_t ImageReceiver::ChooseHeaderAnswer(int occurrence) {
  const FaultSpec* fault = m_faults.Find(FaultCommand::kWriteImage, occurrence, {FaultAction::kHeaderAnswer});
  if (fault == nullptr) return m_config.headerAnswer;
  m_transcript.Write("fault", FaultPlan::Describe(*fault));
  return fault->byte;
}

ExchangeOutcome ImageReceiver::SendHeaderAnswer(const ReceivedImage& image, std::uint8_t answer) {
  const LinkStatus answered = m_link.WriteByte(answer, m_config.exchangeTimeout);
  // The header is logged before the write's status is checked, so it appears even when the answer
  // could not be sent.
  m_transcript.Write("image-header", {{"length", image.length},
                                      {"name", ImageHeaderName(image.nameField)},
                                      {"day", image.day},
                                      {"month", image.month},
                                      {"year_since_1980", image.yearSince1980},
                                      {"hour", image.hour},
                                      {"minute", image.minute},
                                      {"second", image.second},
                                      {"answer", HexByte(answer)}});
  if (answered != LinkStatus::kOk) return Abandon(answered, "while answering the image header");
  return ExchangeOutcome::kDone;
}

ExchangeOutcome ImageReceiver::ReceiveBlocks(int occurrence, ReceivedImage& image) {
  const BlockLayout layout(image.length);
  image.framed.assign(layout.length, 0);
  // The fault and the byte count belong to one exchange and are set again here, before the first
  // block byte is read.
  m_hangUpFault = m_faults.Find(FaultCommand::kWriteImage, occurrence, {FaultAction::kHangUpAtByte});
  m_blockPhaseBytes = 0;
  // An image shorter than one full group has only the final block, number 1.
  int expected = layout.fullBlocks > 0 ? 0 : layout.finalNumber;
  ArrivedBlock block;
  while (true) {
    if (auto outcome = ReadBlock(layout, expected, block); outcome != ExchangeOutcome::kDone) return outcome;
    // Each block read in full is listed, including resent ones and those with a wrong number or
    // sum.
    image.blocksSeen.push_back(block.number);
    const bool sumOk = block.SumOk();
    const bool intact = block.number == expected && sumOk;
    nlohmann::json event = {{"number", block.number}, {"expected", expected}, {"data_bytes", block.dataSize},
                            {"sum", block.SentSum()}, {"sum_ok", sumOk},      {"answer", nullptr}};
    // Silence is looked up before an answer is chosen, so an unanswered block does not spend a use
    // of a block answer fault.
    if (const FaultSpec* silence = m_faults.FindBlockSilence(occurrence, block.number)) {
      return LeaveUnanswered(*silence, event, block.number);
    }
    const std::uint8_t answer = ChooseBlockAnswer(occurrence, block.number, intact);
    if (auto outcome = SendBlockAnswer(answer, event, block.number); outcome != ExchangeOutcome::kDone) return outcome;
    // Both conditions are needed because a fault can accept a damaged block or turn down an intact
    // one. In either case nothing is placed and `expected` stays, so the same block is still
    // awaited.
    if (answer != protocol::kBlockAccepted || !intact) continue;
    PlaceBlock(layout, block, image.framed);
    if (block.number < layout.fullBlocks) {
      // The numbering skips one before the final block: with two full blocks the order is 0, 1, 3.
      expected = block.number + 1 < layout.fullBlocks ? block.number + 1 : layout.finalNumber;
      continue;
    }
    // The host already has its acceptance, so a failure to store or keep the image is only logged
    // and the exchange still counts as done.
    StoreImage(image);
    if (m_config.keepImagesAsModules) KeepAsModule(occurrence, image);
    return ExchangeOutcome::kDone;
  }
}

ExchangeOutcome ImageReceiver::ReadBlock(const BlockLayout& layout, int expected, ArrivedBlock& block) {
  std::uint8_t numberBytes[2];
  if (auto outcome = ReadBlockBytes(numberBytes, 2, "a block number"); outcome != ExchangeOutcome::kDone) {
    return outcome;
  }
  // The number comes first, high byte, because the size of the rest depends on it.
  block.number = (numberBytes[0] << 8) | numberBytes[1];
  block.dataSize = layout.DataSize(block.number, expected);
  block.bytes.resize(block.dataSize + kSumBytes + kTrailer);
  return ReadBlockBytes(block.bytes.data(), block.bytes.size(), BlockName(block.number).c_str());
}

ExchangeOutcome ImageReceiver::ReadBlockBytes(std::uint8_t* out, std::size_t count, const char* what) {
  for (std::size_t i = 0; i < count; ++i) {
    // The check comes before each read, so `at` 0 closes the line before the first number byte.
    // The count runs on across blocks and resends: with full blocks, 1007 lets block 0 be read and
    // answered, then hangs up where the next block would start.
    if (m_hangUpFault != nullptr && m_blockPhaseBytes == m_hangUpFault->at) return HangUp(m_blockPhaseBytes);
    const LinkStatus status = m_link.ReadByte(out[i], m_config.exchangeTimeout);
    if (status != LinkStatus::kOk) return Abandon(status, std::string("while reading ") + what);
    ++m_blockPhaseBytes;
  }
  return ExchangeOutcome::kDone;
}

// `event` still carries its null answer, which is how the transcript shows the silence. The line
// stays open.
ExchangeOutcome ImageReceiver::LeaveUnanswered(const FaultSpec& silence, const nlohmann::json& event, int number) {
  m_transcript.Write("fault", FaultPlan::Describe(silence));
  m_transcript.Write("block", event);
  m_transcript.Write("abandoned", {{"command", "write-image"}, {"reason", BlockName(number) + " left unanswered"}});
  return ExchangeOutcome::kAbandoned;
}

std::uint8_t ImageReceiver::ChooseBlockAnswer(int occurrence, int number, bool intact) {
  // This spends a use of the fault, so it must run just once for each arrived block. The fault's
  // byte wins whether or not the block is intact.
  const FaultSpec* fault = m_faults.TakeBlockAnswer(occurrence, number);
  if (fault == nullptr) return intact ? protocol::kBlockAccepted : kBlockSendAgain;
  m_transcript.Write("fault", FaultPlan::Describe(*fault));
  return fault->byte;
}

ExchangeOutcome ImageReceiver::SendBlockAnswer(std::uint8_t answer, nlohmann::json& event, int number) {
  const LinkStatus sent = m_link.WriteByte(answer, m_config.exchangeTimeout);
  event["answer"] = HexByte(answer);
  m_transcript.Write("block", event);
  if (sent != LinkStatus::kOk) return Abandon(sent, "while answering " + BlockName(number));
  // Without a fault the device answers only with acceptance or '?', so this ending comes from a
  // configured answer.
  if (answer == protocol::kBlockAbandon) {
    m_transcript.Write("abandoned", {{"command", "write-image"}, {"reason", BlockName(number) + " answered 0x00"}});
    return ExchangeOutcome::kAbandoned;
  }
  return ExchangeOutcome::kDone;
}

// Expects an intact block of this layout, since the number is used as an offset unchecked. The sum
// bytes are left out.
void ImageReceiver::PlaceBlock(const BlockLayout& layout, const ArrivedBlock& block,
                               std::vector<std::uint8_t>& framed) {
  if (block.number < layout.fullBlocks) {
    // Block 1 starts at 1002, right behind the trailer of block 0.
    const auto group = framed.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(block.number) * kGroup);
    std::copy_n(block.bytes.begin(), kData, group);
    std::copy_n(block.Trailer(), kTrailer, group + static_cast<std::ptrdiff_t>(kData));
    return;
  }
  // The final group is the last finalGroupSize bytes of its data and
  // trailer: when it is shorter than the two trailer bytes, the trailer
  // repeats bytes that the last full group already placed.
  const auto dataEnd = block.bytes.begin() + static_cast<std::ptrdiff_t>(block.dataSize);
  std::vector<std::uint8_t> tail(block.bytes.begin(), dataEnd);
  tail.insert(tail.end(), block.Trailer(), block.Trailer() + kTrailer);
  // For length 1003 the final group is one byte: the tail holds just the two trailer bytes, and
  // the second goes to offset 1002. For length 1002 the group is empty and nothing is copied,
  // though the final block is still exchanged.
  std::copy(tail.end() - static_cast<std::ptrdiff_t>(layout.finalGroupSize), tail.end(),
            framed.begin() + static_cast<std::ptrdiff_t>(layout.length - layout.finalGroupSize));
}

void ImageReceiver::StoreImage(const ReceivedImage& image) {
  auto stored = m_store.Store(image);
  if (!stored) {
    m_transcript.Write("error", {{"command", "write-image"}, {"message", stored.error().message}});
    return;
  }
  m_transcript.Write("image-stored", {{"seq", stored->seq},
                                      {"framed", stored->framedName},
                                      {"image", stored->imageName},
                                      {"sidecar", stored->sidecarName},
                                      {"length", image.length}});
}

void ImageReceiver::KeepAsModule(int occurrence, const ReceivedImage& image) {
  // The drop position counts in the deframed image, not in the framed bytes. With `at` 3, a module
  // of 10 bytes is kept with 9 and its fourth byte is gone.
  std::vector<std::uint8_t> module = DeframeImage(image.framed);
  nlohmann::json event = {{"length", module.size()}, {"dropped_at", nullptr}};
  if (const FaultSpec* drop = m_faults.Find(FaultCommand::kWriteImage, occurrence, {FaultAction::kDropByte})) {
    m_transcript.Write("fault", FaultPlan::Describe(*drop));
    // A byte past the end leaves nothing to lose: the module stays whole,
    // and the transcript says so with its null.
    if (drop->at < module.size()) {
      module.erase(module.begin() + static_cast<std::ptrdiff_t>(drop->at));
      event["dropped_at"] = drop->at;
      event["length"] = module.size();
    }
  }
  // The module is moved away here, so its length has to be in `event` already.
  const std::optional<int> index = m_memory.AddModule(std::move(module));
  if (!index) {
    m_transcript.Write("error", {{"command", "write-image"}, {"message", "no room for a module past 255"}});
    return;
  }
  event["index"] = *index;
  m_transcript.Write("module-kept", event);
}

}  // namespace fw::sim
