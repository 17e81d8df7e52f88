#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "device/identity.h"
#include "device/serial_link.h"

namespace fw {

// Identify (0x30): reads the 22-byte identity record and returns what the
// host keeps of it. On failure "FK-Communication Error" has been shown, the
// reason noted and the port closed; the error carries the reason.
Result<DeviceIdentity> IdentifyDevice(SerialLink& link);

enum class LogRead {
  kRead,   // the device sent its log (possibly of length 0)
  kNoLog,  // the device answered 0x95 with another byte or not at all: it keeps no log
};

// A log as the device sent it.
struct DeviceLog {
  LogRead kind = LogRead::kNoLog;
  // The log's bytes in the buffer the read was given (empty for kNoLog):
  // valid until the next transfer fills that buffer.
  std::span<const std::uint8_t> bytes;
};

// Read log (0x95) into `buffer`, which must hold the largest log a 24-bit
// length announces (protocol::kMaxLength24 bytes; a TransferBuffers buffer
// does): anything smaller is a bug and throws std::invalid_argument.
// A device that keeps no log gives kNoLog and no bytes: its log is empty,
// never the log of an earlier read. A log that breaks off after 0x6A (a
// length or log byte missing) is kTimeout, and a port that went away
// kPortIoFailed; neither hands over any bytes, so no incomplete log can be
// uploaded. After a break the tail the device may still send has been read
// (into `buffer`) and dropped, so the next command starts on a quiet line.
Result<DeviceLog> ReadDeviceLog(SerialLink& link, std::span<std::uint8_t> buffer);

// One memory module as the device sent it.
struct ModuleMemory {
  // Bytes 1 to 15 of the module header up to the first zero, as the device
  // keeps them (code page 1252, unchecked); a module shorter than its header
  // names itself from the bytes it sent, never from what an earlier transfer
  // left in the buffer.
  std::string name;
  // The module's data behind its header, in the buffer the read was given:
  // valid until the next transfer fills that buffer.
  std::span<const std::uint8_t> data;
  // The whole module as it arrived, header included, in the same buffer:
  // what a read-back compares with the image that was written.
  std::span<const std::uint8_t> bytes;
};

// Read module (0x90) `index` into `buffer`, which must hold
// protocol::kMaxLength24 bytes as for the log read. Only a module that
// arrived whole is returned; where it is kept is the caller's business.
Result<ModuleMemory> ReadModuleMemory(SerialLink& link, std::span<std::uint8_t> buffer, int index);

// What the device is left doing when an image write ends.
enum class DeviceAfterWrite {
  kReady,  // the write ended in a way the device knows of: it takes commands
  // The host stopped sending a block the device kept refusing. The protocol
  // has no code to tell the device, which still waits for that block: the
  // next command would land in it as block data, so no further write may be
  // tried in this session, and the device holds an incomplete image until
  // it is restarted.
  kAwaitingBlock,
  // The port went away (adapter unplugged, line cut): nothing more can be
  // sent in this session; the one note about it names the line.
  kLineLost,
};

// The most times one block is sent to a device that refuses it.
inline constexpr int kMaxSendingsPerBlock = 10;

// How an image write ended.
enum class ImageWriteEnd {
  kTaken,       // the device took the image (or answered the header with 0xA5)
  kNotStarted,  // no 0xAA to the command or no 0xA0/0xA5 to the header, or refused before sending
  // A block was abandoned (its message shown): either the device abandoned
  // it (0x00, or no answer within the time-out) or it refused it
  // kMaxSendingsPerBlock times; `deviceAfter` tells the two apart.
  kBlockAbandoned,
};

struct [[nodiscard]] ImageWriteOutcome {
  ImageWriteEnd end = ImageWriteEnd::kNotStarted;
  DeviceAfterWrite deviceAfter = DeviceAfterWrite::kReady;

  bool Taken() const { return end == ImageWriteEnd::kTaken; }
};

// Image write (0x55) of the framed `image` (a server's firmware file, or a
// dropped file after BuildDroppedImage).
ImageWriteOutcome SendImage(SerialLink& link, std::span<const std::uint8_t> image, std::string_view name,
                            std::chrono::system_clock::time_point fileTime);

}  // namespace fw
