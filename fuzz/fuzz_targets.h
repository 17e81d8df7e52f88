#pragma once

// The entry points of the fuzz targets. Each takes any bytes, feeds them to
// one parser of outside input and checks what must hold whatever the input
// was. It returns an empty text when all is well and the broken rule
// otherwise; a crash, an overflow or undefined behaviour is caught by the
// sanitizers around it.
//
// The libFuzzer programs (fuzz/*_fuzzer.cpp) abort on a broken rule; the
// regression test (tests/faults/fuzz_regression_test.cpp) feeds every kept
// input of fuzz/corpus/ and fuzz/regressions/ through the same functions in
// the normal test run.

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/settings_file.h"
#include "core/text.h"
#include "core/state.h"
#include "device/identity.h"
#include "device/image_builder.h"
#include "server/ftp_listing.h"
#include "server/minisign.h"

namespace fw::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline bool IsHexUpper(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// fk.ini: any bytes, as a user's editor or a broken disk may leave them.
inline std::string FuzzSettingsFile(const std::uint8_t* data, std::size_t size) {
  const SettingsValues values = ParseFkIni(AsText(data, size));
  for (const std::string* value : {&values.backupRoot, &values.deviceName}) {
    // Values are UTF-8 (read as such, or converted from code page 1252),
    // whole; a value over 40 characters is refused, and the refusal says so.
    if (!IsValidUtf8(*value)) return "a value is not valid UTF-8";
    std::size_t characters = 0;
    for (const char c : *value) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
      if (c == '\0') return "a value kept a zero byte";
      if (c == '\r' || c == '\n') return "a value runs over a line end";
    }
    const bool refused = !OverlongSettingsValues(*value, "").empty();
    if (refused != (characters > kSettingsValueLimit)) return "a value over 40 characters was not refused, or one within was";
  }
  if (values.portText.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return "the port name holds a line end or a zero byte";
  }
  return {};
}

// A dropped file: the first byte chooses the mode and whether the file's
// bytes lie in the transfer buffer already (as the operation reads them),
// the second the length of the file name that follows; the rest is the file.
inline std::string FuzzDroppedFile(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {};
  const bool raw = (data[0] & 1) != 0;
  const bool inTransferBuffer = (data[0] & 2) != 0;
  const std::size_t nameLength = std::min<std::size_t>(data[1], size - 2);
  const std::string_view name = AsText(data + 2, nameLength);
  const std::span<const std::uint8_t> file(data + 2 + nameLength, size - 2 - nameLength);

  const DroppedNamePieces pieces = SplitDroppedName(name);
  if (pieces.fileName.find_first_of("/\\") != std::string::npos) return "the file name kept a separator";
  if (!name.ends_with(pieces.fileName)) return "the file name is not the end of the path";
  if (pieces.moduleName.find('.') != std::string::npos) return "the module name kept a dot";
  if (pieces.e2pName.find('.') != std::string::npos) return "the e2p name kept a dot";

  // Two buffers of 16 MiB each, made once: the fuzzer calls this millions of times.
  static TransferBuffers buffers;
  const std::span<std::uint8_t> transfer = buffers.Transfer();
  // A refused file leaves both buffers as they were: these bytes stay.
  constexpr std::uint8_t kUntouched = 0xA5;
  transfer[0] = kUntouched;
  buffers.Frame()[0] = kUntouched;
  std::span<const std::uint8_t> input = file;
  if (inTransferBuffer) {
    std::memcpy(transfer.data(), file.data(), file.size());
    input = transfer.first(file.size());
  }
  auto built = BuildDroppedImage(input, name, raw ? DropMode::kRaw : DropMode::kModuleImage, buffers);
  if (!built) {
    if (buffers.Frame()[0] != kUntouched) return "a refused file changed the frame buffer";
    if (inTransferBuffer ? !std::equal(file.begin(), file.end(), transfer.begin()) : transfer[0] != kUntouched) {
      return "a refused file changed the transfer buffer";
    }
    return {};
  }
  if (built->framedLength != FramedLength(built->imageLength)) return "framed length does not follow the image length";
  if (built->toSend.data() != transfer.data() || built->toSend.size() != built->framedLength) {
    return "the image to send is not the framed image at the start of the transfer buffer";
  }
  if (built->framed.data() != buffers.Frame().data() || built->framed.size() != built->framedLength) {
    return "the framed copy is not at the start of the frame buffer";
  }

  // Undo the framing: every group of 1000 bytes is followed by two trailer
  // bytes that read 0x00 0x00 once inverted, and the data must be the file's.
  const std::size_t headerLength = raw ? 0 : protocol::kModuleHeaderSize;
  if (built->imageLength < headerLength) return "the image is shorter than its header";
  const std::uint8_t* framed = transfer.data();
  std::size_t at = 0;
  std::size_t imageOffset = 0;
  const std::size_t dataStart = raw ? 0 : (pieces.extension == "e2p" ? 4 : 0);
  while (imageOffset < built->imageLength) {
    const std::size_t count = std::min<std::size_t>(protocol::kBlockDataSize, built->imageLength - imageOffset);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t imageIndex = imageOffset + i;
      const auto byte = static_cast<std::uint8_t>(~framed[at + i]);
      if (imageIndex >= headerLength && byte != file[dataStart + imageIndex - headerLength]) {
        return "a data byte of the framed image differs from the file";
      }
    }
    at += count;
    if (framed[at] != 0x00 || framed[at + 1] != 0x00) return "a trailer does not read 0x00 0x00";
    at += 2;
    imageOffset += count;
  }
  if (at != built->framedLength) return "the groups do not add up to the framed length";
  return {};
}

// FTP replies and listings: the input is what a server sent on the data
// connection, and each line is also taken as a FEAT line and an MDTM time.
inline std::string FuzzFtpListing(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  const std::vector<std::string> lines = SplitListingLines(text);
  // A fixed "now" keeps a found input reproducible.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1768204800));  // 2026-01-12
  for (const std::string& line : lines) {
    if (line.empty()) return "an empty line was kept";
    if (line.find('\n') != std::string::npos) return "a line holds a line break";
    if (auto entry = ParseMlsdLine(line)) {
      if (entry->name.empty() || entry->name == "." || entry->name == "..") return "MLSD gave an entry without a name";
    }
    bool ignorable = false;
    if (auto entry = ParseUnixListLine(line, now, ignorable)) {
      if (ignorable) return "LIST gave an entry and called the line ignorable";
      if (entry->name.empty() || entry->name == "." || entry->name == "..") return "LIST gave an entry without a name";
    }
    if (auto time = ParseFtpTime(line)) {
      // The time must land in the year it names (a leap second on
      // 31 December may carry it into the next): a time that wrapped
      // around lands anywhere.
      int year = 0;
      if (std::from_chars(line.data(), line.data() + 4, year).ptr != line.data() + 4) return "MDTM time without a year";
      const std::time_t seconds = std::chrono::system_clock::to_time_t(*time);
      std::tm fields{};
      if (::gmtime_r(&seconds, &fields) == nullptr) return "MDTM time out of range";
      const int landed = fields.tm_year + 1900;
      if (landed != year && landed != year + 1) return "MDTM time landed in another year";
    }
    if (IsPlainName(line) && line.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string::npos) {
      return "a name with a separator counted as plain";
    }
  }
  for (const std::string& feature : ParseFeatures(lines)) {
    if (feature.empty() || feature.find(' ') != std::string::npos) return "a feature name is empty or has a blank";
  }
  return {};
}

// The 22-byte identity record; shorter inputs are padded with zeros.
inline std::string FuzzIdentityRecord(const std::uint8_t* data, std::size_t size) {
  IdentityRecord record{};
  std::memcpy(record.data(), data, std::min(size, record.size()));
  const DeviceIdentity identity = DeriveIdentity(record);
  if (identity.deviceFolder.size() != 2 * kDeviceNumberSize || !IsHexUpper(identity.deviceFolder)) {
    return "the device folder is not 10 upper-case hex digits";
  }
  if (identity.devicePassword.size() != 2 * kPasswordSize || !IsHexUpper(identity.devicePassword)) {
    return "the device password is not 12 upper-case hex digits";
  }
  if (identity.moduleCount < 0 || identity.moduleCount > 255) return "the module count is not one byte";
  if (identity.firmwareVersion < 0 || identity.firmwareVersion > 65535) return "the firmware version is not two bytes";
  return {};
}

// A .minisig file and a public key line as a server or ferrowick.conf may
// hold them. A signature parsed from random bytes must never verify.
inline std::string FuzzSignatureFile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  auto key = ParseMinisignPublicKey(text);
  auto signature = ParseMinisignSignature(text);
  if (signature) {
    (void)TrustedCommentNamesFile(signature->trustedComment, "1411.bin");
    (void)FormatKeyId(signature->keyId);
    // A key that shares the signature's id, so the check reaches the
    // Ed25519 verification; the key bytes are not the signer's.
    MinisignPublicKey stranger;
    stranger.keyId = signature->keyId;
    stranger.key.fill(0x5A);
    const auto file = std::span<const std::uint8_t>(data, size);
    if (VerifyMinisign(stranger, *signature, file)) return "a signature from fuzz input verified";
    if (key && VerifyMinisign(*key, *signature, file.first(size / 2))) {
      return "a signature verified with a key from the same text";
    }
  }
  if (key) (void)FormatKeyId(key->keyId);
  return {};
}

}  // namespace fw::fuzz
