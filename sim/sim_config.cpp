/*
 * Reads a JSON config file into a SimConfig: the identity record, module images, log, timing,
 * output paths, stop rules and faults of a simulated device. LoadSimConfig parses the text and
 * hands the root to ParseConfig, which runs the part parsers in turn on one shared SimConfig. Two
 * parts read what an earlier one stored: the identity takes the module count, and the faults take
 * the keep-as-module flag. The first error stops the load and gains its place in the config on the
 * way up, while wrong JSON types surface as json exceptions that LoadSimConfig turns into the same
 * kind of error.
 */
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
// The identity keys and defaults leave bytes 0 to 4, 11, 14 and 21 at zero; those can be changed
// only through identity.bytes.
constexpr std::size_t kModuleCountOffset = 10;
// The version is stored high byte first: the default 262 is 0x0106, so byte 12 becomes 1 and byte
// 13 becomes 6.
constexpr std::size_t kFirmwareHighOffset = 12;
constexpr std::size_t kFirmwareLowOffset = 13;
constexpr std::size_t kPasswordOffset = 15;     // 6 bytes
constexpr int kDefaultFirmwareVersion = 262;

// The size code a "bin" file of this many data bytes gets when it is dropped
// onto the host; modules without an explicit code use the same rule.
std::optional<std::uint8_t> SizeCodeForDataSize(std::size_t size) {
  // The limits are exclusive: 63 data bytes give code 4, 64 give 8 and 8191 give 130. From 8192 on
  // there is no code, which ParseModule reports as an error.
  if (size < 64) return 4;
  if (size < 128) return 8;
  if (size < 256) return 16;
  if (size < 512) return 32;
  if (size < 1024) return 64;
  if (size < 2048) return 128;
  // Zero is a real code here, for 2048 to 4095 bytes, so a caller has to test the optional itself
  // and not the value in it.
  if (size < 4096) return 0;
  if (size < 8192) return 130;
  return std::nullopt;
}

// Refuses a value that is not an object and a key outside the allowed list, so a misspelt key is
// an error instead of a silently used default. It looks at key names only; types and ranges are
// left to the code that reads the values. A new config key must be added to the list of its
// section, or files that use it fail here.
Result<void> CheckKeys(const json& object, std::initializer_list<std::string_view> allowed, const std::string& where) {
  if (!object.is_object()) return Fail(ErrorCode::kInvalidArgument, where + " must be an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) return Fail(ErrorCode::kInvalidArgument, "unknown key '" + key + "' in " + where);
  }
  return {};
}

// The exact length matters to CopyHexField, which copies the whole result into a fixed field of
// the record: a longer value would run into the bytes that follow it.
Result<std::vector<std::uint8_t>> HexOfSize(const json& value, std::size_t size, const std::string& what) {
  if (!value.is_string()) return Fail(ErrorCode::kInvalidArgument, what + " must be a hex string");
  auto bytes = ParseHexBytes(value.get<std::string>());
  if (!bytes) return Fail(WithContext(bytes.error(), what));
  if (bytes->size() != size) {
    return Fail(ErrorCode::kInvalidArgument, what + " needs exactly " + std::to_string(size) + " bytes");
  }
  return bytes;
}

// "bytes": {"INDEX": BYTE, ...} sets single bytes of the record last, so
// that a test can give the device any record at all.
Result<void> OverrideRecordBytes(const json& overrides, std::array<std::uint8_t, 22>& record) {
  if (!overrides.is_object()) return Fail(ErrorCode::kInvalidArgument, "identity.bytes must be an object");
  for (const auto& [key, value] : overrides.items()) {
    // record.size(), which is 22, marks a key that is no valid index. Both a failed conversion and
    // a partly numeric key end up with it, so the one range check below reports them all.
    std::size_t index = record.size();
    try {
      std::size_t used = 0;
      index = std::stoul(key, &used);
      // stoul stops at the first character that is not a digit: "5x" yields 5 with one character
      // used out of two, and without this test it would set byte 5.
      if (used != key.size()) index = record.size();
    } catch (const std::exception&) {
      index = record.size();
    }
    // This also catches "-1", which stoul accepts and wraps to a huge unsigned value.
    if (index >= record.size()) {
      return Fail(ErrorCode::kInvalidArgument, "identity.bytes: index '" + key + "' is not 0 to 21");
    }
    auto byte = ParseByteValue(value);
    if (!byte) return Fail(WithContext(byte.error(), "identity.bytes." + key));
    record[index] = *byte;
  }
  return {};
}

// An absent key leaves the field as it was, so defaults have to be in the record before this is
// called. The callers' fields fit the 22 bytes: 5 from offset 5 end at 9, and 6 from offset 15 end
// at 20.
Result<void> CopyHexField(const json& identity, const char* key, std::size_t offset, std::size_t size,
                          std::array<std::uint8_t, 22>& record) {
  if (!identity.contains(key)) return {};
  auto bytes = HexOfSize(identity.at(key), size, std::string("identity.") + key);
  if (!bytes) return Fail(bytes.error());
  std::copy(bytes->begin(), bytes->end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

Result<void> SetModuleCountAndVersion(const json& identity, std::size_t moduleCount,
                                      std::array<std::uint8_t, 22>& record) {
  // Without the key the count is the number of configured modules. A given module_count replaces
  // it and is not compared with the real number, so the record can announce another count than the
  // device holds.
  const long count = identity.value("module_count", static_cast<long>(moduleCount));
  if (count < 0 || count > 255) return Fail(ErrorCode::kInvalidArgument, "identity.module_count must be 0 to 255");
  record[kModuleCountOffset] = static_cast<std::uint8_t>(count);
  const long version = identity.value("firmware_version", static_cast<long>(kDefaultFirmwareVersion));
  if (version < 0 || version > 0xFFFF) {
    return Fail(ErrorCode::kInvalidArgument, "identity.firmware_version must be 0 to 65535");
  }
  record[kFirmwareHighOffset] = static_cast<std::uint8_t>(version >> 8);
  record[kFirmwareLowOffset] = static_cast<std::uint8_t>(version & 0xFF);
  return {};
}

// Builds the record in layers: zeros, the default device number, the fields with keys of their
// own, then the single-byte overrides. The order must stay, because a later layer overwrites an
// earlier one: a "10" in identity.bytes replaces the module count just written at offset 10.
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
  // Sets the last of the five device number bytes, offset 9, so the number is 00 00 00 00 01 when
  // the config gives none.
  record[kDeviceNumberOffset + 4] = 0x01;
  if (auto copied = CopyHexField(identity, "device_number", kDeviceNumberOffset, 5, record); !copied) return copied;
  if (auto set = SetModuleCountAndVersion(identity, moduleCount, record); !set) return set;
  if (auto copied = CopyHexField(identity, "password", kPasswordOffset, 6, record); !copied) return copied;
  if (identity.contains("bytes")) {
    if (auto overridden = OverrideRecordBytes(identity.at("bytes"), record); !overridden) return overridden;
  }
  if (identity.contains("junk_before_reply")) {
    auto bytes = ParseHexBytes(identity.at("junk_before_reply").get<std::string>());
    if (!bytes) return Fail(WithContext(bytes.error(), "identity.junk_before_reply"));
    config.junkBeforeIdentity = std::move(*bytes);
  }
  return {};
}

// Builds a module in one of two ways: from a ready image, whose name is read back out of its
// bytes, or from name, size code and data, which are put together into an image. Either way both
// the name and the image of the result are filled. The number is the zero-based position in the
// list and serves error messages only.
Result<ModuleSpec> ParseModule(const json& entry, const std::filesystem::path& base, std::size_t number) {
  const std::string where = "modules[" + std::to_string(number) + "]";
  if (auto checked = CheckKeys(entry, {"name", "size_code", "data", "image"}, where); !checked) {
    return Fail(checked.error());
  }
  ModuleSpec module;
  if (entry.contains("image")) {
    // A ready image already contains its name, size code and data, so a second source for them
    // would be ambiguous and is refused.
    if (entry.contains("name") || entry.contains("size_code") || entry.contains("data")) {
      return Fail(ErrorCode::kInvalidArgument, where + ": image excludes name, size_code and data");
    }
    auto image = LoadDataSource(entry.at("image"), base);
    if (!image) return Fail(WithContext(image.error(), where + ".image"));
    module.image = std::move(*image);
    // Byte 0 is the size code, so the name starts at byte 1 and ends at the first zero or after
    // byte 15. The size test comes first so that an image shorter than 16 bytes is not read past
    // its end; an empty image gives an empty name.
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
  // The header has 15 bytes for the name. Cutting it here keeps the copy into the image inside the
  // header and makes the stored name equal to the one in the image.
  if (module.name.size() > 15) module.name.resize(15);
  std::optional<std::uint8_t> sizeCode;
  // An explicit code is stored as given, whatever the data length. Otherwise the length decides: a
  // module without data counts as 0 bytes and gets code 4.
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
  // sizeCode holds a value here, since both branches above return when they cannot supply one.
  module.image[0] = *sizeCode;
  std::copy(module.name.begin(), module.name.end(), module.image.begin() + 1);
  module.image.insert(module.image.end(), data.begin(), data.end());
  // The limit applies to the whole image with its 16 header bytes, which leaves at most 16777199
  // bytes for the data.
  if (module.image.size() > 0xFFFFFF) return Fail(ErrorCode::kTooLarge, where + ": more than 16777215 bytes");
  return module;
}

// These spellings are repeated in FaultCommandName, so a renamed or added command has to be
// changed in both places.
Result<FaultCommand> ParseFaultCommand(const std::string& name) {
  if (name == "identify") return FaultCommand::kIdentify;
  if (name == "log") return FaultCommand::kLog;
  if (name == "module") return FaultCommand::kModule;
  if (name == "write-image") return FaultCommand::kWriteImage;
  return Fail(ErrorCode::kInvalidArgument, "unknown fault command '" + name + "'");
}

// Which commands a fault action can act on.
enum class FaultScope { kAnyCommand, kWriteImageOnly, kNotWriteImage };

// The keys a fault action takes besides command, action, occurrence and
// index: byte, at, block and ms are required where marked and refused
// elsewhere; times is optional where marked.
struct FaultOperands {
  bool byte = false;
  bool at = false;
  bool block = false;
  bool ms = false;
  bool times = false;
};

// What the config may say about one action. FindFaultRule picks the row by the action's name, then
// CheckFaultScope, ParseStall, CheckOperandsGiven and ParseOperands read it, so an action without
// a row in kFaultRules is refused as unknown.
struct FaultRule {
  FaultAction action;
  FaultScope scope;
  FaultOperands operands;
};

// A hang-up can come at any byte of any exchange; the other byte counts
// (silent_from_byte, stall_at_byte) count what the device sends, and in an
// image write the device sends single answers only.
constexpr FaultRule kFaultRules[] = {
    {FaultAction::kSilent, FaultScope::kAnyCommand, {}},
    {FaultAction::kReply, FaultScope::kAnyCommand, {.byte = true}},
    {FaultAction::kSilentFromByte, FaultScope::kNotWriteImage, {.at = true}},
    {FaultAction::kHangUp, FaultScope::kAnyCommand, {}},
    {FaultAction::kHangUpAtByte, FaultScope::kAnyCommand, {.at = true}},
    {FaultAction::kHeaderAnswer, FaultScope::kWriteImageOnly, {.byte = true}},
    {FaultAction::kBlockAnswer, FaultScope::kWriteImageOnly, {.byte = true, .block = true, .times = true}},
    {FaultAction::kBlockSilent, FaultScope::kWriteImageOnly, {.block = true}},
    {FaultAction::kStallAtByte, FaultScope::kNotWriteImage, {.at = true, .ms = true}},
    {FaultAction::kEndless, FaultScope::kNotWriteImage, {}},
    {FaultAction::kSlowReply, FaultScope::kAnyCommand, {.ms = true}},
    {FaultAction::kDropByte, FaultScope::kWriteImageOnly, {.at = true}},
};

// Matches against FaultActionName, so the names accepted in a config are the ones printed in
// messages. The loop variable has to be a reference: the returned pointer then points into the
// static table and stays valid after the return.
Result<const FaultRule*> FindFaultRule(const std::string& name) {
  for (const FaultRule& rule : kFaultRules) {
    if (name == FaultActionName(rule.action)) return &rule;
  }
  return Fail(ErrorCode::kInvalidArgument, "unknown fault action '" + name + "'");
}

// occurrence, and index for module faults.
Result<void> ParseFaultTarget(const json& entry, const std::string& where, FaultSpec& fault) {
  if (entry.contains("occurrence")) fault.occurrence = entry.at("occurrence").get<int>();
  if (entry.contains("index")) {
    // Relies on fault.command being set already, which ParseFault does before it calls this.
    if (fault.command != FaultCommand::kModule) {
      return Fail(ErrorCode::kInvalidArgument, where + ": index is for module faults");
    }
    fault.moduleIndex = entry.at("index").get<int>();
  }
  return {};
}

// Compares the rule with the command of this fault: drop_byte on "log" fails the first test,
// endless on "write-image" the second, and a kAnyCommand action such as hangup passes both.
Result<void> CheckFaultScope(const FaultRule& rule, FaultCommand command, const std::string& where) {
  const bool writeImage = command == FaultCommand::kWriteImage;
  if (rule.scope == FaultScope::kWriteImageOnly && !writeImage) {
    return Fail(ErrorCode::kInvalidArgument, where + ": " + FaultActionName(rule.action) + " is for write-image");
  }
  if (rule.scope == FaultScope::kNotWriteImage && writeImage) {
    return Fail(ErrorCode::kInvalidArgument,
                where + ": " + FaultActionName(rule.action) + " is for identify, log and module");
  }
  return {};
}

// A count that must not be negative: "at" bytes or "ms" milliseconds.
Result<long long> ParseCount(const json& entry, const char* key, const std::string& where) {
  const long long count = entry.at(key).get<long long>();
  if (count < 0) return Fail(ErrorCode::kInvalidArgument, where + ": " + key + " must not be negative");
  return count;
}

Result<void> ParseStall(const FaultRule& rule, const json& entry, const std::string& where, FaultSpec& fault) {
  // One comparison covers both mistakes: ms missing where the action needs it, and ms given where
  // the action has no use for it.
  if (rule.operands.ms != entry.contains("ms")) {
    return Fail(ErrorCode::kInvalidArgument, where + ": ms is for stall_at_byte and slow_reply, which need it");
  }
  if (!rule.operands.ms) return {};
  auto ms = ParseCount(entry, "ms", where);
  if (!ms) return Fail(ms.error());
  fault.stall = std::chrono::milliseconds(*ms);
  return {};
}

// Requires byte, at and block to be present exactly when the rule takes them. ParseOperands
// depends on that, as it fetches them with at(), which throws on a missing key. ms is handled by
// ParseStall, and times, being optional, by ParseOperands. A block_answer without block is told
// that it "takes byte block".
Result<void> CheckOperandsGiven(const FaultRule& rule, const json& entry, const std::string& where) {
  const FaultOperands& takes = rule.operands;
  if (takes.byte != entry.contains("byte") || takes.at != entry.contains("at") ||
      takes.block != entry.contains("block")) {
    return Fail(ErrorCode::kInvalidArgument,
                where + ": " + FaultActionName(rule.action) + " takes " + (takes.byte ? "byte " : "") +
                    (takes.at ? "at " : "") + (takes.block ? "block" : "") +
                    (takes.byte || takes.at || takes.block ? "" : "no byte, at or block"));
  }
  return {};
}

// "times": how often a block answer acts, a count from 1 or "always".
Result<int> ParseTimes(const json& times, const std::string& where) {
  // The word has to be tested before the number is read, because get<int> throws on a string.
  // Another string therefore ends as a JSON type error in LoadSimConfig.
  if (times.is_string() && times.get<std::string>() == "always") return FaultSpec::kAlways;
  const int count = times.get<int>();
  if (count < 1) return Fail(ErrorCode::kInvalidArgument, where + ": times must be 1 or more, or \"always\"");
  return count;
}

Result<void> ParseOperands(const FaultRule& rule, const json& entry, const std::string& where, FaultSpec& fault) {
  if (rule.operands.byte) {
    auto byte = ParseByteValue(entry.at("byte"));
    if (!byte) return Fail(WithContext(byte.error(), where));
    fault.byte = *byte;
  }
  if (rule.operands.at) {
    auto at = ParseCount(entry, "at", where);
    if (!at) return Fail(at.error());
    // ParseCount has refused negative values; without that, -1 would turn into an enormous offset
    // in this cast.
    fault.at = static_cast<std::size_t>(*at);
  }
  if (rule.operands.block) fault.block = entry.at("block").get<int>();
  // Without the key, fault.times keeps the default of FaultSpec. When it is given, the rule is
  // asked first, so times on another action is an error and is not ignored.
  if (!entry.contains("times")) return {};
  if (!rule.operands.times) return Fail(ErrorCode::kInvalidArgument, where + ": times is for block_answer");
  auto times = ParseTimes(entry.at("times"), where);
  if (!times) return Fail(times.error());
  fault.times = *times;
  return {};
}

// Checks run from general to specific: known keys, then command and action, then the target, the
// scope and the operands. Command and rule must be found first since the later steps judge the
// entry by them. The caller gets a complete FaultSpec or an error that names the entry by its
// zero-based number.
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
  auto command = ParseFaultCommand(entry.at("command").get<std::string>());
  if (!command) return Fail(WithContext(command.error(), where));
  auto rule = FindFaultRule(entry.at("action").get<std::string>());
  if (!rule) return Fail(WithContext(rule.error(), where));
  FaultSpec fault;
  fault.command = *command;
  fault.action = (*rule)->action;
  if (auto target = ParseFaultTarget(entry, where, fault); !target) return Fail(target.error());
  if (auto fits = CheckFaultScope(**rule, fault.command, where); !fits) return Fail(fits.error());
  if (auto stall = ParseStall(**rule, entry, where, fault); !stall) return Fail(stall.error());
  if (auto given = CheckOperandsGiven(**rule, entry, where); !given) return Fail(given.error());
  if (auto parsed = ParseOperands(**rule, entry, where, fault); !parsed) return Fail(parsed.error());
  return fault;
}

// One top-level part of the config; the parts are read in the order of
// kConfigParts, so that the identity can count the modules.
using ConfigPartParser = Result<void> (*)(const json& root, const std::filesystem::path& base, SimConfig& config);

Result<void> ParseModules(const json& root, const std::filesystem::path& base, SimConfig& config) {
  if (root.contains("modules")) {
    std::size_t number = 0;
    for (const json& entry : root.at("modules")) {
      auto module = ParseModule(entry, base, number++);
      if (!module) return Fail(module.error());
      config.modules.push_back(std::move(*module));
    }
  }
  // The identity record holds the module count in one byte, so 255 is the highest count it can
  // announce. The limit also holds when module_count is given explicitly.
  if (config.modules.size() > 255) return Fail(ErrorCode::kInvalidArgument, "at most 255 modules");
  return {};
}

Result<void> ParseIdentityPart(const json& root, const std::filesystem::path&, SimConfig& config) {
  // A config without an identity still goes through ParseIdentity, with an empty object, so that
  // the record gets its default device number, module count and version.
  return ParseIdentity(root.value("identity", json::object()), config.modules.size(), config);
}

Result<void> ParseLog(const json& root, const std::filesystem::path& base, SimConfig& config) {
  if (!root.contains("log")) return {};
  auto log = LoadDataSource(root.at("log"), base);
  if (!log) return Fail(WithContext(log.error(), "log"));
  config.log = std::move(*log);
  return {};
}

Result<void> ParseImageWrite(const json& root, const std::filesystem::path&, SimConfig& config) {
  if (!root.contains("image_write")) return {};
  const json& imageWrite = root.at("image_write");
  if (auto checked = CheckKeys(imageWrite, {"header_answer", "keep_as_module"}, "image_write"); !checked) {
    return checked;
  }
  // ParseFaults reads this flag to decide whether drop_byte is allowed, so this part has to run
  // before the faults.
  config.keepImagesAsModules = imageWrite.value("keep_as_module", false);
  if (imageWrite.contains("header_answer")) {
    auto byte = ParseByteValue(imageWrite.at("header_answer"));
    if (!byte) return Fail(WithContext(byte.error(), "image_write.header_answer"));
    config.headerAnswer = *byte;
  }
  return {};
}

// Has no early return for missing keys, because it also sets the defaults: a pace of 0 and a
// timeout of 3000 ms. Zero is accepted for the pace but refused for the timeout.
Result<void> ParseLineTiming(const json& root, const std::filesystem::path&, SimConfig& config) {
  config.paceBaud = root.value("pace_baud", 0);
  if (config.paceBaud < 0) return Fail(ErrorCode::kInvalidArgument, "pace_baud must not be negative");
  config.exchangeTimeout = std::chrono::milliseconds(root.value("exchange_timeout_ms", 3000));
  if (config.exchangeTimeout.count() <= 0) {
    return Fail(ErrorCode::kInvalidArgument, "exchange_timeout_ms must be positive");
  }
  return {};
}

// "transcript" and "out_dir"; relative paths are taken from the config's folder.
Result<void> ParseOutputPaths(const json& root, const std::filesystem::path& base, SimConfig& config) {
  // Each pair joins a key with a pointer to its field in config. The pair is copied by the loop,
  // but writing through the pointer still changes the config itself.
  for (auto [key, path] : {std::pair{"transcript", &config.transcriptPath}, std::pair{"out_dir", &config.outDir}}) {
    if (!root.contains(key)) continue;
    *path = root.at(key).get<std::string>();
    // With the config at "conf/sim.json", "out" becomes "conf/out", while an absolute path is kept
    // as written.
    if (path->is_relative()) *path = base / *path;
  }
  return {};
}

Result<void> ParseStop(const json& root, const std::filesystem::path&, SimConfig& config) {
  if (!root.contains("stop")) return {};
  const json& stop = root.at("stop");
  if (auto checked = CheckKeys(stop, {"after_end_code", "idle_ms"}, "stop"); !checked) return checked;
  // Once a stop section exists, a key missing from it is set to false or 0. Without the section
  // the defaults of SimConfig remain.
  config.stop.afterEndCode = stop.value("after_end_code", false);
  config.stop.idle = std::chrono::milliseconds(stop.value("idle_ms", 0));
  return {};
}

Result<void> ParseFaults(const json& root, const std::filesystem::path&, SimConfig& config) {
  if (!root.contains("faults")) return {};
  std::size_t number = 0;
  for (const json& entry : root.at("faults")) {
    auto fault = ParseFault(entry, number);
    if (!fault) return Fail(fault.error());
    // Without a kept module there is nothing a byte could be missing from.
    if (fault->action == FaultAction::kDropByte && !config.keepImagesAsModules) {
      return Fail(ErrorCode::kInvalidArgument,
                  "faults[" + std::to_string(number) + "]: drop_byte needs image_write.keep_as_module");
    }
    // Counted up only after the checks, so that ParseFault and the drop_byte message give the same
    // number for an entry.
    ++number;
    config.faults.push_back(*fault);
  }
  return {};
}

// Besides modules before identity, ParseImageWrite must stay ahead of ParseFaults: with the two
// swapped, drop_byte would be judged by a flag that has not been read yet.
constexpr ConfigPartParser kConfigParts[] = {ParseModules,  ParseIdentityPart, ParseLog,  ParseImageWrite,
                                             ParseLineTiming, ParseOutputPaths,  ParseStop, ParseFaults};

// The top-level keys are checked before a part runs, so a misspelt section name is reported and
// not taken for an absent section. A new section needs its name in this list as well as its parser
// in kConfigParts. When a part fails, the half-filled config is dropped.
Result<SimConfig> ParseConfig(const json& root, const std::filesystem::path& base) {
  if (auto checked = CheckKeys(root,
                               {"identity", "log", "modules", "image_write", "pace_baud", "exchange_timeout_ms",
                                "transcript", "out_dir", "stop", "faults"},
                               "config");
      !checked) {
    return Fail(checked.error());
  }
  SimConfig config;
  for (ConfigPartParser parse : kConfigParts) {
    if (auto parsed = parse(root, base, config); !parsed) return Fail(parsed.error());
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

// These names are part of the config syntax, since FindFaultRule compares the file's action with
// them: a changed spelling here changes which configs load. The "?" is reached only for a value
// without a case, and an action left without one could not be selected by its own name.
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
    case FaultAction::kSlowReply: return "slow_reply";
    case FaultAction::kDropByte: return "drop_byte";
  }
  return "?";
}

Result<SimConfig> LoadSimConfig(const std::filesystem::path& path) {
  std::ifstream in(path);
  // A file that cannot be opened has its own error code, kConfigMissing, which lets a caller tell
  // it from a file with wrong content.
  if (!in) return Fail(ErrorCode::kConfigMissing, "cannot read config " + path.string());
  try {
    const json root = json::parse(in);
    // A bare file name has no parent path, so "." stands in and relative paths start from the
    // current directory. The folder is passed on to the parsers that load data or set output
    // paths.
    auto config = ParseConfig(root, path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    if (!config) return Fail(WithContext(config.error(), path.string()));
    return config;
  } catch (const json::exception& error) {
    // Bad JSON syntax arrives here, and so do the type errors thrown by get and value in the
    // parsers above, such as a string where a number is read. Those parsers can therefore leave
    // out type checks of their own, as long as they are called inside this try.
    return Fail(ErrorCode::kInvalidArgument, path.string() + ": " + error.what());
  }
}

}  // namespace fw::sim
