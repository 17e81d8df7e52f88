#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/cli_context.h"
#include "cli/json_feedback.h"
#include "core/file_io.h"
#include "core/messages.h"
#include "core/text.h"
#include "device/device_commands.h"
#include "device/image_header.h"
#include "device/port_list.h"
#include "history/run_facts_json.h"
#include "history/service_history.h"
#include "operations/service_operations.h"

namespace fw {
namespace {

// CLI11's own ExistingDirectory looks the name up as a narrow string, which
// Windows reads in the ANSI code page: "C:\Bäckerei" given in UTF-8 would
// not be found there.
CLI::Validator ExistingFolder() {
  return CLI::Validator(
      [](std::string& text) {
        std::error_code error;
        return std::filesystem::is_directory(PathFromUtf8(text), error) ? std::string() : messages::FolderNotFound(text);
      },
      "");
}

void RunPorts() {
  for (const SerialPortInfo& port : ListSerialPorts()) {
    // USB descriptions come from the adapter itself.
    std::cout << ShownSafely(port.path);
    if (!port.description.empty()) std::cout << "  " << ShownSafely(port.description);
    if (!port.stableName.empty()) std::cout << "  (" << ShownSafely(port.stableName) << ")";
    std::cout << '\n';
  }
}

void Failed(CliContext& context, const std::string& message) {
  context.Terminal().ShowMessage(message, MessageKind::kFailure);
  context.exitCode = kExitFailure;
}

enum class TraceFrom { kNow, kLater };

// The service commands need no server: a missing ferrowick.conf is no
// concern of theirs.
OperationContext ServiceContext(CliContext& context, TraceFrom trace = TraceFrom::kNow) {
  return OperationContext{context.State(), nullptr, {}, context.Port(), context.Terminal(), context.SystemTime(),
                          trace == TraceFrom::kNow ? context.Trace() : nullptr};
}

void RunIdentify(CliContext& context, bool asJson) {
  OperationContext operation = ServiceContext(context);
  const auto identified = IdentifyOnPort(operation, context.PortName());
  if (!identified) {
    context.exitCode = kExitFailure;
    return;
  }
  const DeviceIdentity& device = *identified;
  // The firmware account password is never printed.
  if (asJson) {
    // The keys scripts have read from `identify --json` since before the
    // event stream stand at the top level of its last line.
    EmitJsonResult(context, {{"folder", device.deviceFolder},
                             {"modules", device.moduleCount},
                             {"firmware", device.firmwareVersion}});
  } else {
    std::cout << messages::IdentifyShown(device.deviceFolder, device.moduleCount, device.firmwareVersion);
  }
}

// The log as the device keeps it is code page 1252 text with CR LF lines
// (a newer device may write UTF-8); shown on a terminal it is UTF-8 with
// LF lines and every control byte escaped.
std::string LogShownOnTerminal(std::string_view log) {
  std::string text = IsValidUtf8(log) ? std::string(log) : Cp1252ToUtf8(log);
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return ShownSafely(lines);
}

// Returns the number of log bytes kept.
std::size_t RunReadLog(CliContext& context, const std::string& outFile) {
  OperationContext operation = ServiceContext(context);
  const auto read = ReadLogOnPort(operation, context.PortName());
  if (!read) {
    context.exitCode = kExitFailure;
    return 0;
  }
  const std::span<const std::uint8_t> log = read->bytes;
  const auto* bytes = reinterpret_cast<const char*>(log.data());
  const auto length = static_cast<std::streamsize>(log.size());
  if (outFile.empty()) {
    // A file or a pipe gets the device's bytes as they are; a terminal gets
    // them as text, so no escape sequence in the log can steer it.
    if (isatty(STDOUT_FILENO) == 1) {
      const std::string shown = LogShownOnTerminal(std::string_view(bytes, log.size()));
      std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
    } else {
      std::cout.write(bytes, length);
    }
    std::cout.flush();
    if (!std::cout) Failed(context, std::string(messages::kLogToStdoutFailed));
    return log.size();
  }
  // Replaced whole or not at all: an older log under the name stays readable
  // until the new one is complete.
  auto written = ReplaceFileDurably(PathFromUtf8(outFile), log, FileReaders::kEveryone);
  if (!written) Failed(context, messages::LogFileNotWritten(outFile) + ": " + written.error().message);
  return log.size();
}

void RunReadModule(CliContext& context, int index, const std::string& outDir) {
  OperationContext operation = ServiceContext(context);
  const auto stored = ReadModuleOnPort(operation, context.PortName(), index, PathFromUtf8(outDir));
  if (!stored) {
    context.exitCode = kExitFailure;
    return;
  }
  if (context.Terminal().Json() != nullptr) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(*stored, error);
    EmitJsonResult(context, {{"module", index},
                             {"file", PathText(*stored)},
                             {"bytes", error ? nlohmann::json() : nlohmann::json(bytes)}});
    return;
  }
  std::cout << PathText(*stored) << '\n';
}

constexpr const char* kJsonHelp = "Write JSON events to standard output, one per line (see docs/json-events.md)";

struct WriteImageOptions {
  std::string file;
  std::string name;
  std::string time;
  bool timeGiven = false;  // --time was on the command line, even empty
};

void RunWriteImage(CliContext& context, const WriteImageOptions& options, nlohmann::json& images) {
  OperationContext operation = ServiceContext(context, TraceFrom::kLater);
  const std::span<std::uint8_t> transfer = operation.buffers.Transfer();
  // The header holds 21 bytes of name; a longer one would reach the device
  // cut, under a name nobody gave.
  constexpr auto kLimit = static_cast<std::size_t>(protocol::kImageNameSize);
  if (const std::size_t length = ImageNameLength(options.name); length > kLimit) {
    return RefuseUsage(context, messages::ImageNameTooLong(length, kLimit));
  }
  // Read first: what the device is sent is what was read, whatever the
  // file does meanwhile.
  auto file = ReadFileInto(PathFromUtf8(options.file), transfer);
  if (!file) return Failed(context, messages::WriteImageFailed(file.error().message));
  if (!file->Fits(transfer) || file->size > protocol::kMaxLength24) {
    return Failed(context, messages::WriteImageFailed(
                                    messages::DroppedFileTooLarge(options.file, file->size, protocol::kMaxLength24)));
  }
  // A time the header cannot carry is refused before the device hears
  // anything: it would arrive as another year.
  std::chrono::sys_seconds fileTime = file->lastWrite;
  // An empty --time is a mistake (an unset shell variable), not a request
  // for the file's time.
  if (options.timeGiven && options.time.empty()) return RefuseUsage(context, messages::kWriteImageTimeEmpty);
  if (options.time.empty()) {
    if (FitImageHeaderTime(fileTime) != HeaderTimeFit::kFits) {
      return Failed(context, messages::DroppedFileTimeOutOfRange(options.file, ShowLocalTime(fileTime)));
    }
  } else {
    const IsoTime given = ParseIsoTime(options.time);
    std::string refusal;
    if (given.reading == IsoTimeReading::kUnreadable) {
      refusal = messages::kWriteImageTimeFormat;
    } else if (given.reading == IsoTimeReading::kImpossible) {
      refusal = messages::WriteImageTimeImpossible(options.time);
    } else if (FitImageHeaderTime(given.time) != HeaderTimeFit::kFits) {
      refusal = messages::WriteImageTimeOutOfRange(options.time, ShowLocalTime(given.time));
    }
    if (!refusal.empty()) return RefuseUsage(context, refusal);
    fileTime = given.time;
  }
  const std::span<const std::uint8_t> image = transfer.first(static_cast<std::size_t>(file->size));

  // The trace begins with the device's part, as it always has: a refusal
  // above leaves an earlier trace file alone.
  operation.trace = context.Trace();
  const std::string sentSha256 = Sha256Hex(image);
  const auto written = WriteImageOnPort(operation, context.PortName(), image, options.name, fileTime);
  if (!written) {
    context.exitCode = kExitFailure;
    return;
  }
  images.push_back(FactJson(ImageWrite{options.name, image.size(), 1, written->Taken(), options.file, sentSha256}));
  // A write not taken up has been told; an abandoned block has shown its
  // ERROR_ messages.
  if (!written->Taken()) context.exitCode = kExitFailure;
}

}  // namespace

void AddServiceCommands(CLI::App& app, CliContext& context) {
  auto* ports = app.add_subcommand("ports", "List the serial ports found on this machine");
  auto portsJson = std::make_shared<bool>(false);
  ports->add_flag("--json", *portsJson,
                  "Write JSON events to standard output; the last line lists each port with its stable name, "
                  "USB maker, product and serial number, and description");
  ports->callback([&context, portsJson] {
    if (!*portsJson) return RunPorts();
    context.Terminal().EnableJson("ports");
    EmitJsonResult(context, PortsFacts(ListSerialPorts()));
  });

  auto* identify = app.add_subcommand("identify", "Identify the device: folder name, module count, firmware version");
  auto asJson = std::make_shared<bool>(false);
  identify->add_flag("--json", *asJson,
                     "Write JSON events to standard output; the last line carries folder, modules and firmware");
  identify->callback([&context, asJson] {
    if (*asJson) context.Terminal().EnableJson("identify");
    RunIdentify(context, *asJson);
    EmitJsonResult(context);
  });

  auto* readLog = app.add_subcommand("read-log", "Read the device log (to standard output or a file)");
  auto logFile = std::make_shared<std::string>();
  readLog->add_option("--out", *logFile, "Write the log to FILE instead of standard output")->type_name("FILE");
  auto logJson = std::make_shared<bool>(false);
  readLog->add_flag("--json", *logJson, std::string(kJsonHelp) + "; needs --out");
  readLog->callback([&context, logFile, logJson] {
    if (*logJson) {
      context.Terminal().EnableJson("read-log");
      // The log's bytes would land between the events.
      if (logFile->empty()) {
        context.Terminal().ShowMessage(messages::kReadLogJsonNeedsOut, MessageKind::kFailure);
        context.exitCode = kExitUsage;
        EmitJsonResult(context);
        return;
      }
    }
    const std::size_t logBytes = RunReadLog(context, *logFile);
    if (context.exitCode == kExitSuccess) {
      EmitJsonResult(context, {{"file", *logFile}, {"bytes", logBytes}});
    } else {
      EmitJsonResult(context);
    }
  });

  auto* readModule =
      app.add_subcommand("read-module", "Read one memory module into a new file <INDEX>_<name>.bin in DIR");
  auto moduleIndex = std::make_shared<int>(0);
  auto moduleFolder = std::make_shared<std::string>();
  // No value name and no default: INDEX is the name, and it must be given.
  readModule->add_option("INDEX", *moduleIndex, "Module number (1 to the device's module count)")
      ->required()
      ->type_name("")
      ->check(CLI::Range(1, 255).description(""));
  readModule->add_option("--out-dir", *moduleFolder, "Folder for the backup file")
      ->required()
      ->type_name("DIR")
      ->check(ExistingFolder());
  auto moduleJson = std::make_shared<bool>(false);
  readModule->add_flag("--json", *moduleJson, kJsonHelp);
  readModule->callback([&context, moduleIndex, moduleFolder, moduleJson] {
    if (*moduleJson) context.Terminal().EnableJson("read-module");
    RunReadModule(context, *moduleIndex, *moduleFolder);
    EmitJsonResult(context);
  });

  auto* writeImage = app.add_subcommand("write-image", "Write an already framed image file into the device");
  auto imageOptions = std::make_shared<WriteImageOptions>();
  writeImage->add_option("FILE", imageOptions->file, "The framed image, as a firmware file on the server holds it")
      ->required()
      ->type_name("")
      ->check(CLI::Validator(CLI::ExistingFile).description(""));
  writeImage->add_option("--name", imageOptions->name, "Image name sent in the header (at most 21 characters)")
      ->required()
      ->type_name("NAME");
  CLI::Option* timeOption =
      writeImage->add_option("--time", imageOptions->time,
                             "Time stamp sent in the header, ISO 8601 (default: the file's modification time)")
          ->type_name("TIME");
  auto imageJson = std::make_shared<bool>(false);
  writeImage->add_flag("--json", *imageJson, kJsonHelp);
  writeImage->callback([&context, imageOptions, imageJson, timeOption] {
    if (*imageJson) context.Terminal().EnableJson("write-image");
    nlohmann::json images = nlohmann::json::array();
    imageOptions->timeGiven = timeOption->count() > 0;
    RunWriteImage(context, *imageOptions, images);
    EmitJsonResult(context, {{"images", images}});
  });
}

}  // namespace fw
