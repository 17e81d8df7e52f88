#include "operations/install_firmware.h"

#include <optional>
#include <string>

#include "core/progress.h"
#include "device/device_commands.h"
#include "core/messages.h"
#include "server/firmware_source.h"

namespace fw {
namespace {

constexpr int kAttemptsPerImage = 3;

// An entry that cannot be opened is passed over, as folders are; anything
// that broke off a download is a failed attempt.
bool CannotBeOpened(const Error& error) {
  return error.code == ErrorCode::kNotFound || error.code == ErrorCode::kServerRefused ||
         error.code == ErrorCode::kInvalidArgument;
}

// Fills the transfer buffer with one image. std::nullopt when the entry is
// to be passed over; an error when the attempt failed.
Result<std::optional<std::size_t>> Fetch(FirmwareSource& source, const FtpEntry& entry, ProgramState& state,
                                         SerialLink& link) {
  std::optional<ProgressReporter> progress;
  auto got = source.Download(entry, state.Transfer(), [&](std::uint64_t done, std::uint64_t total) {
    if (!progress && total > 0) progress.emplace(link.feedback(), link.clock(), total);
    if (progress) progress->Update(done);
  });
  if (progress) progress->Finish();
  if (got) return std::optional<std::size_t>(*got);
  if (CannotBeOpened(got.error())) {
    link.feedback().Note("firmware: " + entry.name + " passed over: " + got.error().message);
    return std::optional<std::size_t>();
  }
  return Fail(got.error());
}

}  // namespace

int InstallFirmware(SerialLink& link, ProgramState& state, const ServerSettings& settings, TraceLog* trace,
                    const FtpTimeouts& timeouts) {
  Feedback& feedback = link.feedback();
  state.transferLength = 0;
  FirmwareSource source(settings, state.deviceFolder, state.devicePassword, trace, timeouts);
  if (auto opened = source.Open(); !opened) {
    feedback.Note("no firmware installed: " + opened.error().message);
    return kInstallCompleted;
  }
  auto entries = source.List();
  if (!entries) {
    feedback.Note("no firmware installed: " + entries.error().message);
    return kInstallCompleted;
  }

  for (const FtpEntry& entry : *entries) {
    if (entry.isFolder) {
      feedback.Note("firmware: folder " + entry.name + " passed over");
      continue;
    }
    // Without a time from the server the header carries the epoch, as an
    // unknown file time did before.
    const auto fileTime = entry.lastWrite.value_or(std::chrono::system_clock::time_point{});
    int failed = 0;
    bool inBuffer = false;
    bool userTold = false;
    while (failed < kAttemptsPerImage) {
      if (!inBuffer) {
        state.transferLength = 0;
        auto fetched = Fetch(source, entry, state, link);
        if (!fetched) {
          feedback.Note(fetched.error().message);
          if (fetched.error().code == ErrorCode::kTooLarge) {
            // The size shows only while the file arrives (the listing may
            // give none); a second download would not make it fit.
            feedback.ShowMessage(std::string(messages::kFirmwareTooLarge) + entry.name, MessageKind::kFailure);
            return kInstallGaveUp;
          }
          ++failed;
          if (!userTold) {
            feedback.ShowMessage(std::string(messages::kFirmwareIncomplete) + entry.name, MessageKind::kFailure);
            userTold = true;
          }
          continue;
        }
        if (!fetched->has_value()) break;
        state.transferLength = **fetched;
        inBuffer = true;
      }
      DeviceAfterWrite deviceAfter = DeviceAfterWrite::kReady;
      if (SendImage(link, state, entry.name, fileTime, &deviceAfter) == 0) break;
      // Another 0x55 and header would land in the device as block data.
      if (deviceAfter == DeviceAfterWrite::kAwaitingBlock) return kInstallDeviceAwaitsBlock;
      ++failed;
    }
    if (failed >= kAttemptsPerImage) return kInstallGaveUp;
  }
  return kInstallCompleted;
}

}  // namespace fw
