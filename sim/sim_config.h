#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace fw::sim {

// The commands a fault can name, as they appear in the transcript.
enum class FaultCommand { kIdentify, kLog, kModule, kWriteImage };

enum class FaultAction {
  kSilent,          // no answer at all
  kReply,           // a wrong reply code, then nothing more
  kSilentFromByte,  // stop sending after `at` payload bytes
  kHangUp,          // close the master when the command arrives
  kHangUpAtByte,    // close the master after `at` bytes
  kHeaderAnswer,    // answer the image header with `byte`
  kBlockAnswer,     // answer block `block` with `byte`
  kBlockSilent,     // do not answer block `block`
  kStallAtByte,     // stop for `stall` after `at` bytes, then send the rest
  kEndless,         // the reply, then bytes without end; commands go unheard
  kSlowReply,       // wait `stall` before the reply code, then answer as usual
  kDropByte,        // the module kept from the image lacks its byte at `at`
};

struct FaultSpec {
  FaultCommand command = FaultCommand::kIdentify;
  FaultAction action = FaultAction::kSilent;
  std::optional<int> occurrence;  // 1-based; empty: every occurrence
  std::optional<int> moduleIndex; // module faults only
  std::uint8_t byte = 0;
  std::size_t at = 0;
  int block = 0;
  int times = 1;  // block answers; kAlways for every time
  std::chrono::milliseconds stall{0};  // kStallAtByte
  static constexpr int kAlways = -1;
};

struct ModuleSpec {
  std::vector<std::uint8_t> image;  // size code, 15 name bytes, data
  std::string name;                 // for the transcript
};

struct StopSpec {
  bool afterEndCode = false;
  std::chrono::milliseconds idle{0};  // 0: never
};

struct SimConfig {
  std::array<std::uint8_t, 22> identityRecord{};
  std::vector<std::uint8_t> junkBeforeIdentity;
  std::vector<std::uint8_t> log;
  std::vector<ModuleSpec> modules;
  std::uint8_t headerAnswer = 0xA0;
  // A written image becomes the next module, and the count grows by one.
  bool keepImagesAsModules = false;
  int paceBaud = 0;
  std::chrono::milliseconds exchangeTimeout{3000};
  std::filesystem::path transcriptPath;  // empty: no transcript
  std::filesystem::path outDir = "fk-sim-out";
  StopSpec stop;
  std::vector<FaultSpec> faults;
};

// Reads and checks a config file. Relative paths inside it are taken from
// the file's folder. Unknown keys are refused so that a misspelt fault never
// goes unnoticed.
Result<SimConfig> LoadSimConfig(const std::filesystem::path& path);

const char* FaultCommandName(FaultCommand command);
const char* FaultActionName(FaultAction action);

}  // namespace fw::sim
