#include "sim/sim_config.h"

#include <fstream>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/data_source.h"

namespace fw::sim {
namespace {

using nlohmann::json;

// Byte positions inside the 22-byte identity record.
constexpr std::size_t kDeviceNumberOffset = 5;  // 5 bytes
constexpr std::size_t kModuleCountOffset = 10;
constexpr std::size_t kFirmwareHighOffset = 12;
constexpr std::size_t kFirmwareLowOffset = 13;
constexpr std::size_t kPasswordOffset = 15;     // 6 bytes
constexpr int kDefaultFirmwareVersion = 262;

// The size code a "bin" file of this many data bytes gets when it is dropped
// onto the host; modules without an explicit code use the same rule.
std::optional<std::uint8_t> SizeCodeForDataSize(std::size_t size) {
  if (size < 64) return 4;
  if (size < 128) return 8;
  if (size < 256) return 16;
  if (size < 512) return 32;
  if (size < 1024) return 64;
  if (size < 2048) return 128;
  if (size < 4096) return 0;
  if (size < 8192) return 130;
  return std::nullopt;
}

Result<void> CheckKeys(const json& object, std::initializer_list<std::string_view> allowed, const std::string& where) {
  if (!object.is_object()) return Fail(ErrorCode::kInvalidArgument, where + " must be an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) return Fail(ErrorCode::kInvalidArgument, "unknown key '" + key + "' in " + where);
  }
  return {};
}

Result<std::vector<std::uint8_t>> HexOfSize(const json& value, std::size_t size, const std::string& what) {
  if (!value.is_string()) return Fail(ErrorCode::kInvalidArgument, what + " must be a hex string");
  auto bytes = ParseHexBytes(value.get<std::string>());
  if (!bytes) return Fail(WithContext(bytes.error(), what));
  if (bytes->size() != size) {
    return Fail(ErrorCode::kInvalidArgument, what + " needs exactly " + std::to_string(size) + " bytes");
  }
  return bytes;
}

Result<void> ParseIdentity(const json& identity, std::size_t moduleCount, SimConfig& config) {
  if (auto checked = CheckKeys(identity,
                               {"device_number", "module_count", "firmware_version", "password", "bytes",
                                "junk_before_reply"},
                               "identity");
      !checked) {
    return checked;
  }
  auto& record = config.identityRecord;
  record.fill(0);
  record[kDeviceNumberOffset + 4] = 0x01;
  if (identity.contains("device_number")) {
    auto bytes = HexOfSize(identity.at("device_number"), 5, "identity.device_number");
    if (!bytes) return Fail(bytes.error());
    std::copy(bytes->begin(), bytes->end(), record.begin() + kDeviceNumberOffset);
  }
  const long count = identity.value("module_count", static_cast<long>(moduleCount));
  if (count < 0 || count > 255) return Fail(ErrorCode::kInvalidArgument, "identity.module_count must be 0 to 255");
  record[kModuleCountOffset] = static_cast<std::uint8_t>(count);
  const long version = identity.value("firmware_version", static_cast<long>(kDefaultFirmwareVersion));
  if (version < 0 || version > 0xFFFF) {
    return Fail(ErrorCode::kInvalidArgument, "identity.firmware_version must be 0 to 65535");
  }
  record[kFirmwareHighOffset] = static_cast<std::uint8_t>(version >> 8);
  record[kFirmwareLowOffset] = static_cast<std::uint8_t>(version & 0xFF);
  if (identity.contains("password")) {
    auto bytes = HexOfSize(identity.at("password"), 6, "identity.password");
    if (!bytes) return Fail(bytes.error());
    std::copy(bytes->begin(), bytes->end(), record.begin() + kPasswordOffset);
  }
  if (identity.contains("bytes")) {
    const json& overrides = identity.at("bytes");
    if (!overrides.is_object()) return Fail(ErrorCode::kInvalidArgument, "identity.bytes must be an object");
    for (const auto& [key, value] : overrides.items()) {
      std::size_t index = 0;
      try {
        std::size_t used = 0;
        index = std::stoul(key, &used);
        if (used != key.size()) index = record.size();
      } catch (const std::exception&) {
        index = record.size();
      }
      if (index >= record.size()) {
        return Fail(ErrorCode::kInvalidArgument, "identity.bytes: index '" + key + "' is not 0 to 21");
      }
      auto byte = ParseByteValue(value);
      if (!byte) return Fail(WithContext(byte.error(), "identity.bytes." + key));
      record[index] = *byte;
    }
  }
  if (identity.contains("junk_before_reply")) {
    auto bytes = ParseHexBytes(identity.at("junk_before_reply").get<std::string>());
    if (!bytes) return Fail(WithContext(bytes.error(), "identity.junk_before_reply"));
    config.junkBeforeIdentity = std::move(*bytes);
  }
  return {};
}

Result<ModuleSpec> ParseModule(const json& entry, const std::filesystem::path& base, std::size_t number) {
  const std::string where = "modules[" + std::to_string(number) + "]";
  if (auto checked = CheckKeys(entry, {"name", "size_code", "data", "image"}, where); !checked) {
    return Fail(checked.error());
  }
  ModuleSpec module;
  if (entry.contains("image")) {
    if (entry.contains("name") || entry.contains("size_code") || entry.contains("data")) {
      return Fail(ErrorCode::kInvalidArgument, where + ": image excludes name, size_code and data");
    }
    auto image = LoadDataSource(entry.at("image"), base);
    if (!image) return Fail(WithContext(image.error(), where + ".image"));
    module.image = std::move(*image);
    for (std::size_t i = 1; i < module.image.size() && i <= 15 && module.image[i] != 0; ++i) {
      module.name.push_back(static_cast<char>(module.image[i]));
    }
    return module;
  }
  std::vector<std::uint8_t> data;
  if (entry.contains("data")) {
    auto loaded = LoadDataSource(entry.at("data"), base);
    if (!loaded) return Fail(WithContext(loaded.error(), where + ".data"));
    data = std::move(*loaded);
  }
  module.name = entry.value("name", std::string());
  if (module.name.size() > 15) module.name.resize(15);
  std::optional<std::uint8_t> sizeCode;
  if (entry.contains("size_code")) {
    auto code = ParseByteValue(entry.at("size_code"));
    if (!code) return Fail(WithContext(code.error(), where + ".size_code"));
    sizeCode = *code;
  } else {
    sizeCode = SizeCodeForDataSize(data.size());
    if (!sizeCode) return Fail(ErrorCode::kInvalidArgument, where + ": 8192 data bytes or more need a size_code");
  }
  // Module image: byte 0 size code, bytes 1..15 the name (zero-padded), then the data.
  module.image.assign(16, 0);
  module.image[0] = *sizeCode;
  std::copy(module.name.begin(), module.name.end(), module.image.begin() + 1);
  module.image.insert(module.image.end(), data.begin(), data.end());
  if (module.image.size() > 0xFFFFFF) return Fail(ErrorCode::kTooLarge, where + ": more than 16777215 bytes");
  return module;
}

Result<FaultCommand> ParseFaultCommand(const std::string& name) {
  if (name == "identify") return FaultCommand::kIdentify;
  if (name == "log") return FaultCommand::kLog;
  if (name == "module") return FaultCommand::kModule;
  if (name == "write-image") return FaultCommand::kWriteImage;
  return Fail(ErrorCode::kInvalidArgument, "unknown fault command '" + name + "'");
}

Result<FaultAction> ParseFaultAction(const std::string& name) {
  for (FaultAction action : {FaultAction::kSilent, FaultAction::kReply, FaultAction::kSilentFromByte,
                             FaultAction::kHangUp, FaultAction::kHangUpAtByte, FaultAction::kHeaderAnswer,
                             FaultAction::kBlockAnswer, FaultAction::kBlockSilent, FaultAction::kStallAtByte,
                             FaultAction::kEndless}) {
    if (name == FaultActionName(action)) return action;
  }
  return Fail(ErrorCode::kInvalidArgument, "unknown fault action '" + name + "'");
}

Result<FaultSpec> ParseFault(const json& entry, std::size_t number) {
  const std::string where = "faults[" + std::to_string(number) + "]";
  if (auto checked =
          CheckKeys(entry, {"command", "action", "occurrence", "index", "byte", "at", "block", "times", "ms"}, where);
      !checked) {
    return Fail(checked.error());
  }
  if (!entry.contains("command") || !entry.contains("action")) {
    return Fail(ErrorCode::kInvalidArgument, where + " needs command and action");
  }
  FaultSpec fault;
  auto command = ParseFaultCommand(entry.at("command").get<std::string>());
  if (!command) return Fail(WithContext(command.error(), where));
  auto action = ParseFaultAction(entry.at("action").get<std::string>());
  if (!action) return Fail(WithContext(action.error(), where));
  fault.command = *command;
  fault.action = *action;
  if (entry.contains("occurrence")) fault.occurrence = entry.at("occurrence").get<int>();
  if (entry.contains("index")) {
    if (fault.command != FaultCommand::kModule) return Fail(ErrorCode::kInvalidArgument, where + ": index is for module faults");
    fault.moduleIndex = entry.at("index").get<int>();
  }

  const bool imageOnly = fault.action == FaultAction::kHeaderAnswer || fault.action == FaultAction::kBlockAnswer ||
                         fault.action == FaultAction::kBlockSilent;
  if (fault.action == FaultAction::kEndless && fault.command == FaultCommand::kWriteImage) {
    return Fail(ErrorCode::kInvalidArgument, where + ": endless is for identify, log and module");
  }
  if (imageOnly && fault.command != FaultCommand::kWriteImage) {
    return Fail(ErrorCode::kInvalidArgument, where + ": " + FaultActionName(fault.action) + " is for write-image");
  }
  const bool needsByte = fault.action == FaultAction::kReply || fault.action == FaultAction::kHeaderAnswer ||
                         fault.action == FaultAction::kBlockAnswer;
  const bool needsAt = fault.action == FaultAction::kSilentFromByte || fault.action == FaultAction::kHangUpAtByte ||
                       fault.action == FaultAction::kStallAtByte;
  const bool needsMs = fault.action == FaultAction::kStallAtByte;
  if (needsMs != entry.contains("ms")) {
    return Fail(ErrorCode::kInvalidArgument, where + ": ms is for stall_at_byte, which needs it");
  }
  if (needsMs) {
    const long long ms = entry.at("ms").get<long long>();
    if (ms < 0) return Fail(ErrorCode::kInvalidArgument, where + ": ms must not be negative");
    fault.stall = std::chrono::milliseconds(ms);
  }
  const bool needsBlock = fault.action == FaultAction::kBlockAnswer || fault.action == FaultAction::kBlockSilent;
  if (needsAt && fault.command == FaultCommand::kWriteImage && fault.action != FaultAction::kHangUpAtByte) {
    return Fail(ErrorCode::kInvalidArgument,
                where + ": " + FaultActionName(fault.action) + " is for identify, log and module");
  }
  if (needsByte != entry.contains("byte") || needsAt != entry.contains("at") || needsBlock != entry.contains("block")) {
    return Fail(ErrorCode::kInvalidArgument,
                where + ": " + FaultActionName(fault.action) + " takes " +
                    (needsByte ? "byte " : "") + (needsAt ? "at " : "") + (needsBlock ? "block" : "") +
                    (needsByte || needsAt || needsBlock ? "" : "no byte, at or block"));
  }
  if (needsByte) {
    auto byte = ParseByteValue(entry.at("byte"));
    if (!byte) return Fail(WithContext(byte.error(), where));
    fault.byte = *byte;
  }
  if (needsAt) {
    const long long at = entry.at("at").get<long long>();
    if (at < 0) return Fail(ErrorCode::kInvalidArgument, where + ": at must not be negative");
    fault.at = static_cast<std::size_t>(at);
  }
  if (needsBlock) fault.block = entry.at("block").get<int>();
  if (entry.contains("times")) {
    if (fault.action != FaultAction::kBlockAnswer) return Fail(ErrorCode::kInvalidArgument, where + ": times is for block_answer");
    const json& times = entry.at("times");
    if (times.is_string() && times.get<std::string>() == "always") {
      fault.times = FaultSpec::kAlways;
    } else {
      fault.times = times.get<int>();
      if (fault.times < 1) return Fail(ErrorCode::kInvalidArgument, where + ": times must be 1 or more, or \"always\"");
    }
  }
  return fault;
}

Result<SimConfig> ParseConfig(const json& root, const std::filesystem::path& base) {
  if (auto checked = CheckKeys(root,
                               {"identity", "log", "modules", "image_write", "pace_baud", "exchange_timeout_ms",
                                "transcript", "out_dir", "stop", "faults"},
                               "config");
      !checked) {
    return Fail(checked.error());
  }
  SimConfig config;
  if (root.contains("modules")) {
    std::size_t number = 0;
    for (const json& entry : root.at("modules")) {
      auto module = ParseModule(entry, base, number++);
      if (!module) return Fail(module.error());
      config.modules.push_back(std::move(*module));
    }
  }
  if (config.modules.size() > 255) return Fail(ErrorCode::kInvalidArgument, "at most 255 modules");
  if (auto identity = ParseIdentity(root.value("identity", json::object()), config.modules.size(), config); !identity) {
    return Fail(identity.error());
  }
  if (root.contains("log")) {
    auto log = LoadDataSource(root.at("log"), base);
    if (!log) return Fail(WithContext(log.error(), "log"));
    config.log = std::move(*log);
  }
  if (root.contains("image_write")) {
    const json& imageWrite = root.at("image_write");
    if (auto checked = CheckKeys(imageWrite, {"header_answer"}, "image_write"); !checked) return Fail(checked.error());
    if (imageWrite.contains("header_answer")) {
      auto byte = ParseByteValue(imageWrite.at("header_answer"));
      if (!byte) return Fail(WithContext(byte.error(), "image_write.header_answer"));
      config.headerAnswer = *byte;
    }
  }
  config.paceBaud = root.value("pace_baud", 0);
  if (config.paceBaud < 0) return Fail(ErrorCode::kInvalidArgument, "pace_baud must not be negative");
  config.exchangeTimeout = std::chrono::milliseconds(root.value("exchange_timeout_ms", 3000));
  if (config.exchangeTimeout.count() <= 0) return Fail(ErrorCode::kInvalidArgument, "exchange_timeout_ms must be positive");
  if (root.contains("transcript")) {
    config.transcriptPath = root.at("transcript").get<std::string>();
    if (config.transcriptPath.is_relative()) config.transcriptPath = base / config.transcriptPath;
  }
  if (root.contains("out_dir")) {
    config.outDir = root.at("out_dir").get<std::string>();
    if (config.outDir.is_relative()) config.outDir = base / config.outDir;
  }
  if (root.contains("stop")) {
    const json& stop = root.at("stop");
    if (auto checked = CheckKeys(stop, {"after_end_code", "idle_ms"}, "stop"); !checked) return Fail(checked.error());
    config.stop.afterEndCode = stop.value("after_end_code", false);
    config.stop.idle = std::chrono::milliseconds(stop.value("idle_ms", 0));
  }
  if (root.contains("faults")) {
    std::size_t number = 0;
    for (const json& entry : root.at("faults")) {
      auto fault = ParseFault(entry, number++);
      if (!fault) return Fail(fault.error());
      config.faults.push_back(*fault);
    }
  }
  return config;
}

}  // namespace

const char* FaultCommandName(FaultCommand command) {
  switch (command) {
    case FaultCommand::kIdentify: return "identify";
    case FaultCommand::kLog: return "log";
    case FaultCommand::kModule: return "module";
    case FaultCommand::kWriteImage: return "write-image";
  }
  return "?";
}

const char* FaultActionName(FaultAction action) {
  switch (action) {
    case FaultAction::kSilent: return "silent";
    case FaultAction::kReply: return "reply";
    case FaultAction::kSilentFromByte: return "silent_from_byte";
    case FaultAction::kHangUp: return "hangup";
    case FaultAction::kHangUpAtByte: return "hangup_at_byte";
    case FaultAction::kHeaderAnswer: return "header_answer";
    case FaultAction::kBlockAnswer: return "block_answer";
    case FaultAction::kBlockSilent: return "block_silent";
    case FaultAction::kStallAtByte: return "stall_at_byte";
    case FaultAction::kEndless: return "endless";
  }
  return "?";
}

Result<SimConfig> LoadSimConfig(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return Fail(ErrorCode::kConfigMissing, "cannot read config " + path.string());
  try {
    const json root = json::parse(in);
    auto config = ParseConfig(root, path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    if (!config) return Fail(WithContext(config.error(), path.string()));
    return config;
  } catch (const json::exception& error) {
    return Fail(ErrorCode::kInvalidArgument, path.string() + ": " + error.what());
  }
}

}  // namespace fw::sim
