#pragma once

// The FK device's command and reply codes. This is the one header the device
// simulator shares with the host: everything else of the protocol it writes
// from the device's side.

#include <chrono>
#include <cstdint>

namespace fw::protocol {

// Host to device. Each command is sent five times in a row after a purge.
inline constexpr std::uint8_t kIdentify = 0x30;
inline constexpr std::uint8_t kReadLog = 0x95;
inline constexpr std::uint8_t kReadModule = 0x90;
inline constexpr std::uint8_t kWriteImage = 0x55;
inline constexpr std::uint8_t kLogStored = 0x71;     // the log is on the server; no answer
inline constexpr std::uint8_t kFirmwareDone = 0xB0;  // end code after the firmware step; no answer
inline constexpr std::uint8_t kEndSession = 0xA0;    // end code; no answer
inline constexpr int kCommandRepeats = 5;

// Device to host.
inline constexpr std::uint8_t kIdentityFollows = 0xCF;
inline constexpr std::uint8_t kLogFollows = 0x6A;
inline constexpr std::uint8_t kModuleReady = 0x6F;   // 'o': send the module index
inline constexpr std::uint8_t kImageReady = 0xAA;    // send the image header
inline constexpr std::uint8_t kImageDone = 0xA5;     // header answer: nothing more to send
inline constexpr std::uint8_t kSendBlocks = 0xA0;    // header answer: send the blocks
inline constexpr std::uint8_t kBlockAccepted = 0x50; // 'P'
inline constexpr std::uint8_t kBlockAbandon = 0x00;

// Sizes of the exchanges.
inline constexpr int kIdentityRecordSize = 22;
inline constexpr int kIdentifyReplyAttempts = 7;
inline constexpr int kImageHeaderSize = 30;
inline constexpr int kImageNameSize = 21;
inline constexpr int kBlockDataSize = 1000;
inline constexpr int kFramedGroupSize = 1002;  // 1000 data bytes and 2 trailer bytes
inline constexpr std::uint32_t kMaxLength24 = 0xFFFFFF;
inline constexpr int kModuleHeaderSize = 16;
inline constexpr int kModuleNameSize = 15;

// Line settings: 57600 baud, 8N1, 10 bits on the wire per byte.
inline constexpr int kBaudRate = 57600;
inline constexpr int kBitsPerByte = 10;
// The longest the host waits for any one expected byte.
inline constexpr std::chrono::milliseconds kByteTimeout{2000};

}  // namespace fw::protocol
