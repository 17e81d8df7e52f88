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
#include "device/quiet_line.h"
#include "device/image_header.h"
#include "device/port_list.h"
#include "history/run_facts_json.h"
#include "history/service_history.h"
#include "operations/image_write_marker.h"
#include "operations/module_file.h"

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

// An open link to the device and what it said about itself.
struct IdentifiedLink {
  SerialLink link;
  DeviceIdentity device;
};

// The service commands talk to an identified device, as the dropped-file
// write does: open, identify, the command, close without an end code. An
// empty result means the port is not open (the user has been told).
std::optional<IdentifiedLink> OpenIdentified(CliContext& context) {
  SerialLink link = context.MakeLink();
  if (!link.OpenPort(context.PortName()) || !AwaitQuietLine(link, context.Port())) {
    context.exitCode = kExitFailure;
    return std::nullopt;
  }
  const ImageWriteMarker marker(context.PortName());
  auto identified = IdentifyDevice(link);
  if (!identified) {
    marker.NoteIfSet(context.Terminal());
    context.exitCode = kExitFailure;
    return std::nullopt;
  }
  marker.Clear();
  return IdentifiedLink{std::move(link), std::move(*identified)};
}

void RunIdentify(CliContext& context, bool asJson) {
  auto session = OpenIdentified(context);
  if (!session) return;
  session->link.ClosePort();
  const DeviceIdentity& device = session->device;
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

void RunReadLog(CliContext& context, const std::string& outFile) {
  ProgramState& state = context.State();
  auto session = OpenIdentified(context);
  if (!session) return;
  context.Terminal().SetProgressStage(kStageLogRead);
  auto read = ReadDeviceLog(session->link, state);
  session->link.ClosePort();
  if (!read) return Failed(context, read.error().message);

  const auto* bytes = reinterpret_cast<const char*>(state.transferBuffer.get());
  const auto length = static_cast<std::streamsize>(state.logLength);
  if (outFile.empty()) {
    // A file or a pipe gets the device's bytes as they are; a terminal gets
    // them as text, so no escape sequence in the log can steer it.
    if (isatty(STDOUT_FILENO) == 1) {
      const std::string shown = LogShownOnTerminal(std::string_view(bytes, static_cast<std::size_t>(length)));
      std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
    } else {
      std::cout.write(bytes, length);
    }
    std::cout.flush();
    if (!std::cout) Failed(context, std::string(messages::kLogToStdoutFailed));
    return;
  }
  // Replaced whole or not at all: an older log under the name stays readable
  // until the new one is complete.
  auto written = ReplaceFileDurably(PathFromUtf8(outFile), std::span(state.transferBuffer.get(), state.logLength), FileReaders::kEveryone);
  if (!written) Failed(context, messages::LogFileNotWritten(outFile) + ": " + written.error().message);
}

void RunReadModule(CliContext& context, int index, const std::string& outDir) {
  ProgramState& state = context.State();
  auto session = OpenIdentified(context);
  if (!session) return;
  // Only the modules the device reports exist; asking for another would
  // read whatever the device answers for it as if it were a module.
  if (index > session->device.moduleCount) {
    session->link.ClosePort();
    return Failed(context, messages::NoSuchModule(index, session->device.moduleCount));
  }
  context.Terminal().SetProgressPlace({kStageModuleRead, messages::kProgressModule, index, 0, {}});
  auto module = ReadModuleMemory(session->link, state, index);
  // Kept as the backup keeps its modules, under the same name.
  auto stored = module ? WriteModuleFile(PathFromUtf8(outDir), index, *module)
                       : Result<std::filesystem::path>(Fail(module.error()));
  session->link.ClosePort();
  if (!stored) return Failed(context, stored.error().message);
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
  ProgramState& state = context.State();
  // The header holds 21 bytes of name; a longer one would reach the device
  // cut, under a name nobody gave.
  constexpr auto kLimit = static_cast<std::size_t>(protocol::kImageNameSize);
  if (const std::size_t length = ImageNameLength(options.name); length > kLimit) {
    return RefuseUsage(context, messages::ImageNameTooLong(length, kLimit));
  }
  // Read first: what the device is sent is what was read, whatever the
  // file does meanwhile.
  auto file = ReadFileInto(PathFromUtf8(options.file), state.Transfer());
  if (!file) return Failed(context, messages::WriteImageFailed(file.error().message));
  if (!file->Fits(state.Transfer()) || file->size > protocol::kMaxLength24) {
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
  state.transferLength = static_cast<std::size_t>(file->size);

  auto session = OpenIdentified(context);
  if (!session) return;
  context.Terminal().SetProgressStage(kStageImageWrite);
  const std::string sentSha256 = Sha256Hex({state.transferBuffer.get(), state.transferLength});
  const ImageWriteMarker marker(context.PortName());
  marker.Set();
  const ImageWriteOutcome written = SendImage(session->link, state, options.name, fileTime);
  marker.After(written.deviceAfter);
  session->link.ClosePort();
  images.push_back(
      FactJson(ImageWrite{options.name, state.transferLength, 1, written.Taken(), options.file, sentSha256}));
  if (written.end == ImageWriteEnd::kNotStarted) Failed(context, std::string(messages::kWriteImageNotTaken));
  // An abandoned block has shown its ERROR_ messages already.
  if (written.end == ImageWriteEnd::kBlockAbandoned) context.exitCode = kExitFailure;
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
    RunReadLog(context, *logFile);
    if (context.exitCode == kExitSuccess) {
      EmitJsonResult(context, {{"file", *logFile}, {"bytes", context.State().logLength}});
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
