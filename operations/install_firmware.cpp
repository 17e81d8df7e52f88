#include "operations/install_firmware.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/text.h"
#include "operations/image_write_marker.h"
#include "history/service_history.h"
#include "core/progress.h"
#include "device/device_commands.h"
#include "device/image_header.h"
#include "core/messages.h"
#include "server/firmware_source.h"
#include "server/ftp_listing.h"

namespace fw {
namespace {

constexpr int kAttemptsPerImage = 3;

// A framed image ends with its two trailer bytes, and its length travels in
// 24 bits; it also has to fit the transfer buffer.
constexpr std::uint64_t kSmallestImage = 2;
constexpr std::uint64_t kLargestImage = std::min<std::uint64_t>(protocol::kMaxLength24, kTransferBufferSize);

bool CanBeImage(std::uint64_t sizeBytes) { return sizeBytes >= kSmallestImage && sizeBytes <= kLargestImage; }

// The entries the install downloads; folders and names that cannot go into
// one FTP command are passed over.
bool IsFetched(const FtpEntry& entry) { return !entry.isFolder && IsPlainName(entry.name); }

// One line per listed file whose size can never be an image. Writing the
// files before it would leave the device with half a set, and the Update
// would fail at this file every time.
std::vector<std::string> UnfitFiles(const std::vector<FtpEntry>& entries) {
  std::vector<std::string> unfit;
  for (const FtpEntry& entry : entries) {
    if (!IsFetched(entry) || !entry.sizeBytes || CanBeImage(*entry.sizeBytes)) continue;
    unfit.push_back(messages::FirmwareFileUnfit(entry.name, *entry.sizeBytes, kLargestImage));
  }
  return unfit;
}

std::string UnfitMessage(std::string_view lead, const std::vector<std::string>& lines) {
  std::string text(lead);
  for (const auto& line : lines) text += "\n" + line;
  return text + "\n" + std::string(messages::kFirmwareReplaceAdvice);
}

// The time the image header carries for an entry. The server's time, when
// the header cannot hold it, becomes the nearest time it holds, with a note.
// An entry the server gives no time for (a listing of names only) takes the
// moment of its download: the epoch would claim 1970, which no header holds.
std::chrono::system_clock::time_point HeaderTimeOf(const FtpEntry& entry, SerialLink& link) {
  if (!entry.lastWrite) return link.clock().WallNow();
  const auto server = std::chrono::floor<std::chrono::seconds>(*entry.lastWrite);
  const auto nearest = NearestImageHeaderTime(server);
  if (nearest == server) return *entry.lastWrite;
  link.feedback().Note(
      messages::FirmwareTimeBroughtIntoRange(entry.name, ShowLocalTime(server), ShowLocalTime(nearest)));
  return nearest;
}

// An entry that cannot be opened is passed over, as folders are; anything
// that broke off a download is a failed attempt.
bool CannotBeOpened(const Error& error) {
  return error.code == ErrorCode::kNotFound || error.code == ErrorCode::kServerRefused ||
         error.code == ErrorCode::kInvalidArgument;
}

// Fills the transfer buffer with one image. std::nullopt when the entry is
// to be passed over; an error when the attempt failed.
// Where an image stands in the set: "Firmware 2/3 boot.img".
struct ImagePlace {
  int index = 0;
  int count = 0;
};

Result<std::optional<std::size_t>> Fetch(FirmwareSource& source, const FtpEntry& entry, std::span<std::uint8_t> buffer,
                                         SerialLink& link, ImagePlace place) {
  link.feedback().SetProgressPlace(
      {kStageFirmwareDownload, messages::kProgressDownload, place.index, place.count, entry.name});
  std::optional<ProgressReporter> progress;
  auto got = source.Download(entry, buffer, [&](std::uint64_t done, std::uint64_t total) {
    if (!progress && total > 0) progress.emplace(link.feedback(), link.clock(), total);
    if (progress) progress->Update(done);
  });
  if (progress) progress->Finish();
  if (got) return std::optional<std::size_t>(*got);
  if (CannotBeOpened(got.error())) {
    link.feedback().Note(messages::FirmwarePassedOver(entry.name, got.error().message));
    return std::optional<std::size_t>();
  }
  return Fail(got.error());
}

// Where one image stands between its attempts.
struct ImageAttempts {
  int failed = 0;
  // The file as it arrived in the transfer buffer: a retry sends it again
  // without downloading it again. Empty until a download arrived whole.
  std::span<const std::uint8_t> image;
  // An incomplete download has been shown once; later ones only noted.
  bool userTold = false;
  std::chrono::system_clock::time_point fileTime;
};

// What a download before an attempt came to.
enum class FetchStep {
  kInBuffer,  // the image waits in the transfer buffer
  kTryAgain,  // the download failed; it counts as an attempt
  kPassOver,  // the entry cannot be opened: on to the next
  kEndInstall // the set cannot be installed; `end` says why
};

struct FetchOutcome {
  FetchStep step;
  FirmwareInstall end = FirmwareInstall::kCompleted;
};

FetchOutcome FetchForAttempt(FirmwareSource& source, const FtpEntry& entry, std::span<std::uint8_t> buffer,
                             SerialLink& link, ImageAttempts& attempts, std::vector<ImageWrite>* images,
                             ImagePlace place) {
  Feedback& feedback = link.feedback();
  auto fetched = Fetch(source, entry, buffer, link, place);
  if (!fetched) {
    if (fetched.error().code == ErrorCode::kCancelled) return {FetchStep::kEndInstall, FirmwareInstall::kCancelled};
    feedback.Note(fetched.error().message);
    if (fetched.error().code == ErrorCode::kTooLarge) {
      // The size shows only while the file arrives (the listing may give
      // none); a second download would not make it fit.
      feedback.ShowMessage(std::string(messages::kFirmwareTooLarge) + entry.name, MessageKind::kFailure);
      return {FetchStep::kEndInstall, FirmwareInstall::kSetRefused};
    }
    if (!attempts.userTold) {
      feedback.ShowMessage(std::string(messages::kFirmwareIncomplete) + entry.name, MessageKind::kFailure);
      attempts.userTold = true;
    }
    return {FetchStep::kTryAgain};
  }
  if (!fetched->has_value()) return {FetchStep::kPassOver};
  // A file the listing gave no size for shows it only now; sending it again
  // and again could not make it an image.
  if (!CanBeImage(**fetched)) {
    feedback.ShowMessage(UnfitMessage(messages::kFirmwareInstallStopped,
                                      {messages::FirmwareFileUnfit(entry.name, **fetched, kLargestImage)}),
                         MessageKind::kFailure);
    return {FetchStep::kEndInstall, FirmwareInstall::kSetRefused};
  }
  attempts.image = buffer.first(**fetched);
  attempts.fileTime = HeaderTimeOf(entry, link);
  if (images != nullptr) {
    images->push_back({entry.name, attempts.image.size(), 0, false, {}, Sha256Hex(attempts.image)});
    images->back().headerTime = ShowLocalTime(std::chrono::floor<std::chrono::seconds>(attempts.fileTime));
  }
  return {FetchStep::kInBuffer};
}

// Up to three attempts at one image: kCompleted when it was written or
// passed over, else the result that ends the install.
FirmwareInstall InstallImage(FirmwareSource& source, const FtpEntry& entry, std::span<std::uint8_t> buffer,
                             SerialLink& link, const ImageWriteMarker& marker, std::vector<ImageWrite>* images,
                             ImagePlace place) {
  ImageAttempts attempts;
  while (attempts.failed < kAttemptsPerImage) {
    if (OperationCancel().IsRequested()) return FirmwareInstall::kCancelled;
    if (attempts.image.empty()) {
      const FetchOutcome fetched = FetchForAttempt(source, entry, buffer, link, attempts, images, place);
      if (fetched.step == FetchStep::kEndInstall) return fetched.end;
      if (fetched.step == FetchStep::kPassOver) return FirmwareInstall::kCompleted;
      if (fetched.step == FetchStep::kTryAgain) {
        ++attempts.failed;
        continue;
      }
    }
    if (images != nullptr) ++images->back().attempts;
    link.feedback().SetProgressPlace(
        {kStageImageWrite, messages::kProgressFirmware, place.index, place.count, entry.name});
    // The device takes minutes per image; a station's other devices may
    // need the session meanwhile where the server allows only a few.
    source.SuspendIfShared();
    marker.Set();
    const ImageWriteOutcome written = SendImage(link, attempts.image, entry.name, attempts.fileTime);
    marker.After(written.deviceAfter);
    if (written.Taken()) {
      if (images != nullptr) images->back().written = true;
      return FirmwareInstall::kCompleted;
    }
    // Another 0x55 and header would land in the device as block data.
    if (written.deviceAfter == DeviceAfterWrite::kAwaitingBlock) return FirmwareInstall::kDeviceAwaitsBlock;
    // Trying again would only fail at the next purge with the same cause.
    if (written.deviceAfter == DeviceAfterWrite::kLineLost) return FirmwareInstall::kLineLost;
    ++attempts.failed;
  }
  return FirmwareInstall::kGaveUp;
}

// Logs in with the device's own firmware account and lists it, as the
// Update and its dry run both take it: the listing, or how the firmware step
// ends without one (a note or a message has said why).
tl::expected<std::vector<FtpEntry>, FirmwareInstall> ListFirmwareAccount(FirmwareSource& source,
                                                                        const DeviceIdentity& device,
                                                                        Feedback& feedback,
                                                                        std::vector<std::string>* passedOver) {
  // A stop during the login or the listing is no missing firmware account:
  // the Update ends as stopped, not as done. (The login reports the stop as
  // a login that failed, hence the token and not the error code.)
  if (auto opened = source.Open(); !opened) {
    if (OperationCancel().IsRequested()) return tl::unexpected(FirmwareInstall::kCancelled);
    // The account's name and password come from the device, not from
    // ferrowick.conf: a refusal means the server keeps no firmware for it.
    if (source.ServerAnswered()) {
      feedback.Note(messages::NoFirmwareAccount(device.deviceFolder));
      return tl::unexpected(FirmwareInstall::kNoAccount);
    }
    feedback.Note(messages::NoFirmwareInstalled(opened.error().message));
    return tl::unexpected(FirmwareInstall::kNoServer);
  }
  auto entries = source.List();
  if (!entries) {
    if (OperationCancel().IsRequested()) return tl::unexpected(FirmwareInstall::kCancelled);
    feedback.Note(messages::NoFirmwareInstalled(entries.error().message));
    return tl::unexpected(FirmwareInstall::kNoListing);
  }

  // Named, so that a publisher learns why a file was not installed; the
  // name is shown escaped like anything else from the server.
  for (const std::string& name : source.PassedOver()) {
    feedback.Note(messages::FirmwareNameNotPlain(name));
    if (passedOver != nullptr) passedOver->push_back(ShownSafely(name));
  }

  if (const auto unfit = UnfitFiles(*entries); !unfit.empty()) {
    feedback.ShowMessage(UnfitMessage(messages::kFirmwareSetRefused, unfit), MessageKind::kFailure);
    return tl::unexpected(FirmwareInstall::kSetRefused);
  }
  return std::move(*entries);
}

}  // namespace

FirmwareInstall InstallFirmware(SerialLink& link, std::span<std::uint8_t> buffer, const DeviceIdentity& device,
                                const std::string& portName, const ServerSettings& settings, TraceLog* trace,
                                const FtpTimeouts& timeouts, std::vector<ImageWrite>* images,
                                std::vector<std::string>* passedOver) {
  Feedback& feedback = link.feedback();
  FirmwareSource source(settings, device.deviceFolder, device.devicePassword, trace, timeouts, &feedback);
  auto entries = ListFirmwareAccount(source, device, feedback, passedOver);
  if (!entries) return entries.error();

  const ImageWriteMarker marker(portName);
  // The run's size is known from the listing: folders are passed over.
  ImagePlace place;
  place.count = static_cast<int>(
      std::count_if(entries->begin(), entries->end(), [](const FtpEntry& entry) { return !entry.isFolder; }));
  for (const FtpEntry& entry : *entries) {
    if (entry.isFolder) {
      feedback.Note(messages::FirmwareFolderPassedOver(entry.name));
      continue;
    }
    ++place.index;
    if (const FirmwareInstall end = InstallImage(source, entry, buffer, link, marker, images, place);
        end != FirmwareInstall::kCompleted) {
      return end;
    }
  }
  return FirmwareInstall::kCompleted;
}

FirmwarePlan PlanFirmware(SerialLink& link, const DeviceIdentity& device, const ServerSettings& settings,
                          TraceLog* trace, std::vector<PlannedImage>& images, const FtpTimeouts& timeouts) {
  Feedback& feedback = link.feedback();
  FirmwareSource source(settings, device.deviceFolder, device.devicePassword, trace, timeouts, &feedback);
  auto entries = ListFirmwareAccount(source, device, feedback, nullptr);
  if (!entries) {
    switch (entries.error()) {
      case FirmwareInstall::kCancelled: return FirmwarePlan::kCancelled;
      case FirmwareInstall::kSetRefused: return FirmwarePlan::kSetRefused;
      default: return FirmwarePlan::kNoFirmware;
    }
  }
  for (const FtpEntry& entry : *entries) {
    if (entry.isFolder) {
      feedback.Note(messages::FirmwareFolderPassedOver(entry.name));
      continue;
    }
    PlannedImage planned{entry.name, entry.sizeBytes, std::nullopt};
    if (entry.lastWrite) planned.headerTime = std::chrono::floor<std::chrono::seconds>(HeaderTimeOf(entry, link));
    images.push_back(std::move(planned));
  }
  return FirmwarePlan::kListed;
}

}  // namespace fw
