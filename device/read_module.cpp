#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/text.h"
#include "device/device_commands.h"
#include "device/exchange.h"

namespace fw {
namespace {

constexpr std::chrono::milliseconds kSettleAfterModule{100};
constexpr int kLargestIndex = 0xFF;  // the index travels as one byte

// The module header is size code and name; a module shorter than the
// header names itself from the bytes it sent.
std::string ModuleName(std::span<const std::uint8_t> header) {
  std::string name;
  for (std::size_t offset = 1; offset < header.size() && offset <= protocol::kModuleNameSize; ++offset) {
    if (header[offset] == 0) break;
    name += static_cast<char>(header[offset]);
  }
  return name;
}

}  // namespace

Result<ModuleMemory> ReadModuleMemory(SerialLink& link, std::span<std::uint8_t> buffer, int index) {
  if (buffer.size() < protocol::kMaxLength24) throw std::invalid_argument("ReadModuleMemory: buffer below 24-bit length");
  const std::string doing = messages::ContextModule(index);
  auto fail = [&doing](Error error) { return Fail(WithContext(std::move(error), doing)); };
  if (index < 0 || index > kLargestIndex) {
    return fail(Error{ErrorCode::kInvalidArgument, std::string(messages::kModuleIndexRange)});
  }

  // A stop asked for before the command leaves the device out of it.
  if (OperationCancel().IsRequested()) return fail(Error{ErrorCode::kCancelled, std::string(messages::kStopRequested)});
  // A stop asked for from here on waits for the device's whole answer.
  ExchangeScope exchange(link);
  if (auto sent = link.SendCommand(protocol::kReadModule); !sent) return fail(sent.error());
  if (auto replied = ExpectReply(link, protocol::kReadModule, protocol::kModuleReady); !replied) {
    return fail(replied.error());
  }
  if (auto sent = link.SendByte(index); !sent) return fail(sent.error());
  auto length = ReadLength24(link);
  if (!length) return fail(length.error());

  const std::span<std::uint8_t> module = buffer.first(*length);
  ProgressReporter progress(link.feedback(), link.clock(), *length);
  // The module names itself in its header; the progress shows the name as
  // soon as the header is in.
  bool named = false;
  const auto headerSize = std::min<std::size_t>(module.size(), protocol::kModuleHeaderSize);
  const auto onProgress = [&](std::size_t done) {
    if (!named && done >= headerSize) {
      named = true;
      link.feedback().SetProgressName(Cp1252ToUtf8(ModuleName(module.first(headerSize))));
    }
    progress.Update(done);
  };
  if (auto read = link.ReadExact(module, onProgress); !read) {
    // An incomplete module never becomes a backup file.
    progress.Finish();
    return fail(read.error());
  }

  ModuleMemory memory;
  memory.name = ModuleName(module.first(headerSize));
  memory.data = module.subspan(headerSize);
  memory.bytes = module;
  link.Pause(kSettleAfterModule);
  progress.Finish();
  return memory;
}

}  // namespace fw
