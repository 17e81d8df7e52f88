#include <algorithm>
#include <string>

#include "core/cancel.h"
#include "core/messages.h"
#include "core/progress.h"
#include "device/device_commands.h"
#include "device/exchange.h"

namespace fw {
namespace {

constexpr std::chrono::milliseconds kSettleAfterModule{100};
constexpr int kLargestIndex = 0xFF;  // the index travels as one byte

}  // namespace

Result<ModuleMemory> ReadModuleMemory(SerialLink& link, ProgramState& state, int index) {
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

  const std::span<std::uint8_t> module = state.Transfer().first(*length);
  ProgressReporter progress(link.feedback(), link.clock(), *length);
  if (auto read = link.ReadExact(module, [&progress](std::size_t done) { progress.Update(done); }); !read) {
    // An incomplete module never becomes a backup file.
    progress.Finish();
    return fail(read.error());
  }

  // The module header is size code and name; a module shorter than the
  // header names itself from the bytes it sent.
  const auto headerSize = std::min<std::size_t>(module.size(), protocol::kModuleHeaderSize);
  ModuleMemory memory;
  for (std::size_t offset = 1; offset < headerSize && offset <= protocol::kModuleNameSize; ++offset) {
    if (module[offset] == 0) break;
    memory.name += static_cast<char>(module[offset]);
  }
  memory.data = module.subspan(headerSize);
  memory.bytes = module;
  link.Pause(kSettleAfterModule);
  progress.Finish();
  return memory;
}

}  // namespace fw
