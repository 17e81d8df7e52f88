#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/transfer_buffers.h"
#include "device/identity.h"
#include "device/serial_link.h"
#include "operations/operation_report.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// How InstallFirmware ended.
enum class FirmwareInstall {
  kCompleted,  // the listing was worked through (or there was none)
  // The server answered but refused the device's firmware account: it
  // holds no firmware for this device, which is an ordinary case. The note
  // has named the device; nothing was installed.
  kNoAccount,
  // The firmware login got no answer from the server; the note says why.
  kNoServer,
  // Logged in, but the start folder could not be listed; the note says why.
  kNoListing,
  kGaveUp,     // one image failed; the entries after it were left
  // A block was refused until SendImage gave up on it: the device still
  // waits for that block, so neither that image nor any later one was tried
  // again.
  kDeviceAwaitsBlock,
  // A firmware file can never be an image (too short, or too long for the
  // length field); the message naming it has been shown, and trying again
  // cannot help. When the listing showed it, no image was sent at all.
  kSetRefused,
  // A stop was asked for while the device was not inside a write (between
  // images, or while one downloaded); a write in progress ends at a block
  // boundary instead and gives kDeviceAwaitsBlock.
  kCancelled,
  // The port went away during a write: the note has named the line; nothing
  // more can reach the device in this session.
  kLineLost,
};

// Writes every firmware image the server holds for the identified device into
// it: logs in with the device's own account (user device.deviceFolder,
// password device.devicePassword), lists the start folder and, in the server's
// order, downloads each file into `buffer` (the run's transfer buffer) and
// hands it to
// SendImage with the entry's last-write time (brought into the span the
// image header holds; the time of the download when the server gives none).
// The listed sizes are checked first: one file that can never be an image
// refuses the whole set before the device hears anything; a file listed
// without a size is checked when it arrives. Folders and files that cannot
// be fetched are passed over. An image gets three attempts; a short download
// is never sent and counts as a failed attempt. A file that does not fit the
// transfer buffer fails at once (downloading it again cannot make it fit),
// and a device left waiting for a block ends the install at once. A login
// refused is kNoAccount, no answer kNoServer, each without any contact with
// the device and with a note that says why. The server may close the
// account's connection while the device takes an image; the next download
// logs in again and the install goes on with the listing it took at the
// start. Each write is marked for `portName` while it runs
// (ImageWriteMarker).
// `images`, when given, receives one entry per image that arrived whole, in
// the order tried, with its attempts and whether the device took it.
// `passedOver`, when given, receives the names left out because no FTP
// command could carry them, escaped for showing.
FirmwareInstall InstallFirmware(SerialLink& link, std::span<std::uint8_t> buffer, const DeviceIdentity& device,
                                const std::string& portName, const ServerSettings& settings, TraceLog* trace,
                                const FtpTimeouts& timeouts = {}, std::vector<ImageWrite>* images = nullptr,
                                std::vector<std::string>* passedOver = nullptr);

// One image an Update would write, as the listing shows it.
struct PlannedImage {
  std::string name;
  std::optional<std::uint64_t> sizeBytes;  // absent where the listing gives none
  // The time the image header would carry; absent where the server gives
  // none (the Update then takes the moment of the download).
  std::optional<std::chrono::sys_seconds> headerTime;
};

// How PlanFirmware ended.
enum class FirmwarePlan {
  kListed,      // `images` holds what the Update would write (perhaps nothing)
  kNoFirmware,  // no login or no listing: the Update would install nothing; a note says why
  kSetRefused,  // a listed file can never be an image: the Update would write none; the message names it
  kCancelled,   // a stop was asked for during the login or the listing
};

// What InstallFirmware would write, without writing, downloading or
// storing anything: logs in with the device's account, lists its folder and
// gives the files it would download and send, in that order, with the
// listed size and the header time each would get. The same names are passed
// over and the same set refused, with the same notes and messages. The
// device is not spoken to.
FirmwarePlan PlanFirmware(SerialLink& link, const DeviceIdentity& device, const ServerSettings& settings,
                          TraceLog* trace, std::vector<PlannedImage>& images, const FtpTimeouts& timeouts = {});

}  // namespace fw
