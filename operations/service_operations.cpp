#include "operations/service_operations.h"

#include <string>
#include <utility>

#include "core/messages.h"
#include "operations/device_session.h"
#include "operations/image_write_marker.h"
#include "operations/module_file.h"

namespace fw {
namespace {

// A failure of the command itself, once the port is closed: shown, and
// handed back for the record.
tl::unexpected<Error> Failed(OperationContext& context, Error error) {
  context.feedback.ShowMessage(error.message, MessageKind::kFailure);
  return Fail(std::move(error));
}

}  // namespace

Result<DeviceIdentity> IdentifyOnPort(OperationContext& context, const std::string& portName) {
  context.report.port = portName;
  SerialLink link(context.port, context.feedback, context.clock);
  auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kLeaveToCommand);
  if (!identified) return identified;
  link.ClosePort();
  return identified;
}

Result<DeviceLog> ReadLogOnPort(OperationContext& context, const std::string& portName) {
  context.report.port = portName;
  SerialLink link(context.port, context.feedback, context.clock);
  if (auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kLeaveToCommand); !identified) {
    return Fail(identified.error());
  }
  context.feedback.SetProgressStage(kStageLogRead);
  auto read = ReadDeviceLog(link, context.buffers.Transfer());
  link.ClosePort();
  if (!read) return Failed(context, read.error());
  return read;
}

Result<std::filesystem::path> ReadModuleOnPort(OperationContext& context, const std::string& portName, int index,
                                               const std::filesystem::path& folder) {
  context.report.port = portName;
  SerialLink link(context.port, context.feedback, context.clock);
  auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kLeaveToCommand);
  if (!identified) return Fail(identified.error());
  // Only the modules the device reports exist; asking for another would
  // read whatever the device answers for it as if it were a module.
  if (index > identified->moduleCount) {
    link.ClosePort();
    return Failed(context, Error{ErrorCode::kInvalidArgument, messages::NoSuchModule(index, identified->moduleCount)});
  }
  context.feedback.SetProgressPlace({kStageModuleRead, messages::kProgressModule, index, 0, {}});
  auto module = ReadModuleMemory(link, context.buffers.Transfer(), index);
  // Kept as the backup keeps its modules, under the same name.
  auto stored = module ? WriteModuleFile(folder, index, *module) : Result<std::filesystem::path>(Fail(module.error()));
  link.ClosePort();
  if (!stored) return Failed(context, stored.error());
  return stored;
}

Result<ImageWriteOutcome> WriteImageOnPort(OperationContext& context, const std::string& portName,
                                           std::span<const std::uint8_t> image, std::string_view name,
                                           std::chrono::system_clock::time_point headerTime) {
  context.report.port = portName;
  SerialLink link(context.port, context.feedback, context.clock);
  if (auto identified = OpenIdentifiedDevice(context, link, portName, StopAtDoor::kLeaveToCommand); !identified) {
    return Fail(identified.error());
  }
  context.feedback.SetProgressStage(kStageImageWrite);
  const ImageWriteMarker marker(portName);
  marker.Set();
  const ImageWriteOutcome written = SendImage(link, image, name, headerTime);
  marker.After(written.deviceAfter);
  link.ClosePort();
  if (written.end == ImageWriteEnd::kNotStarted) {
    context.feedback.ShowMessage(messages::kWriteImageNotTaken, MessageKind::kFailure);
  }
  return written;
}

}  // namespace fw
