#include <cstdlib>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/cli_context.h"
#include "cli/terminal.h"
#include "cli/doctor.h"
#include "core/file_io.h"
#include "core/messages.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "operations/service_operations.h"
#include "core/conf_text.h"
#include "server/conf_access.h"
#include "server/keyring.h"
#include "server/minisign.h"
#include "server/self_update.h"
#include "server/server_check.h"
#include "server/update_trust.h"

namespace fw {
namespace {

// The device check must not print "FK-Communication Error" on its own: what
// the identification says becomes part of the doctor's line.
class CollectingFeedback final : public Feedback {
 public:
  void ShowMessage(std::string_view text, MessageKind) override { Add(text); }
  void Note(std::string_view detail) override { Add(detail); }
  void SetProgressRange(std::uint64_t) override {}
  void SetProgressPosition(std::uint64_t) override {}
  const std::string& Text() const { return m_text; }

 private:
  void Add(std::string_view text) {
    if (!m_text.empty()) m_text += "; ";
    m_text += text;
  }
  std::string m_text;
};

// ferrowick.conf: where it came from, who may read it, and every fault the
// loader named. The loader's own warning about the permissions becomes the
// permissions line, with its fix.
// The annotated example a new ferrowick.conf starts from: beside the
// program in the Windows zip (and in the build tree), else where the package
// keeps its documentation.
std::filesystem::path ExampleConfFile(const std::optional<std::filesystem::path>& program) {
  constexpr const char* kName = "ferrowick.conf.example";
  if (program) {
    std::error_code error;
    const std::filesystem::path beside = program->parent_path() / kName;
    if (std::filesystem::is_regular_file(beside, error)) return beside;
  }
  return std::filesystem::path(FERROWICK_DOC_DIR) / kName;
}

void CheckConf(const GlobalOptions& options, const Result<ServerSettings>& loaded,
               const std::filesystem::path& example, std::vector<DoctorLine>& lines) {
  if (!loaded) {
    lines.push_back(MakeDoctorLine("conf", false, loaded.error().message, messages::DoctorConfFix(PathText(example))));
    return;
  }
  const ServerSettings& settings = *loaded;
  const std::string file = PathText(settings.source);
  std::string how;
  if (!options.serverConfig.empty()) {
    how = messages::kDoctorConfNamedByOption;
  } else if (const char* named = std::getenv("FERROWICK_CONFIG"); named != nullptr && *named != '\0') {
    how = messages::kDoctorConfNamedByEnvironment;
  } else {
    how = messages::DoctorConfSearched(UsualConfPlacesText());
  }
  lines.push_back(MakeDoctorLine("conf", true, messages::DoctorConfFound(file, how)));

  lines.push_back(CheckConfReaders(settings.source));
  const std::string permissionWarning = ReadableByOthersWarning(settings.source);
  for (const std::string& warning : settings.warnings) {
    if (warning == permissionWarning) continue;
    lines.push_back(MakeDoctorLine("conf.fault", false, warning, std::string(messages::kDoctorConfFaultFix), CheckWeight::kNote));
  }
}

// Both accounts through server-check's own logins; the upload account is
// what Update and backup need, the update account only the self-update.
void CheckServer(const ServerSettings& settings, TraceLog* trace, std::vector<DoctorLine>& lines) {
  const std::string file = PathText(settings.source);
  const std::vector<AccountCheck> checks = CheckServerAccounts(settings, trace);
  const AccountCheck& upload = checks.front();
  if (!upload.reachable) {
    lines.push_back(MakeDoctorLine("server", false, messages::DoctorServerUnreachable(settings.host, settings.port, upload.problem),
                         messages::DoctorServerFix(file)));
    return;
  }
  lines.push_back(MakeDoctorLine("server", true, messages::DoctorServerReachable(settings.host, settings.port)));
  for (const AccountCheck& check : checks) {
    if (!check.configured) continue;
    const bool isUpload = check.role == "upload";
    const std::string_view account = isUpload ? messages::kAccountUpload : messages::kAccountUpdate;
    lines.push_back(MakeDoctorLine(isUpload ? "login.upload" : "login.update", check.loginAccepted,
                         check.loginAccepted ? messages::DoctorLoginAccepted(account, check.user)
                                             : messages::DoctorLoginRefused(account, check.user, check.problem),
                         isUpload ? messages::DoctorLoginFix("upload_user", "upload_password", file)
                                  : messages::DoctorLoginFix("update_user", "update_password", file),
                         isUpload ? CheckWeight::kNeeded : CheckWeight::kNote));
  }
  if (settings.tls == TlsMode::kRequired && upload.loginAccepted) {
    lines.push_back(MakeDoctorLine("tls", upload.tlsInUse,
                         std::string(upload.tlsInUse ? messages::kDoctorTlsInUse : messages::kDoctorTlsNotInUse),
                         std::string(messages::kDoctorTlsFix)));
  }
}

void CheckPublisher(const ServerSettings& settings, const ProgramState& state, std::vector<DoctorLine>& lines) {
  if (settings.HasUpdateAccount()) {
    auto keys = ParseKeyring(settings.updatePublicKey);
    lines.push_back(MakeDoctorLine("publisher-key", static_cast<bool>(keys),
                         keys ? messages::DoctorKeysReadable(KeyIdsText(*keys), keys->size())
                              : messages::DoctorKeyBroken(keys.error().message),
                         std::string(messages::kDoctorKeyFix), CheckWeight::kNote));
    // The keys a rotation brought in are trusted as well; the technician
    // who compares ids with the publisher needs to see them.
    auto list = UpdateTrustStore(UpdateTrustFolder()).StoredKeyList();
    if (!list || list->version > 0) {
      lines.push_back(MakeDoctorLine("publisher-keylist", static_cast<bool>(list),
                           list ? messages::DoctorKeyListStored(list->version, KeyIdsText(list->keys))
                                : list.error().message,
                           {}, CheckWeight::kNote));
    }
  }
  if (state.installedByPackage) {
    lines.push_back(MakeDoctorLine("program-folder", true, std::string(messages::kDoctorPackaged), {}, CheckWeight::kNote));
  } else if (!settings.HasUpdateAccount()) {
    lines.push_back(
        MakeDoctorLine("program-folder", true, std::string(messages::kDoctorSelfUpdateNotSetUp), {}, CheckWeight::kNote));
  } else if (state.programPath.empty()) {
    lines.push_back(MakeDoctorLine("program-folder", false, std::string(messages::kDoctorProgramPathUnknown), {},
                         CheckWeight::kNote));
  } else {
    // The self-update writes the new file beside the old one and renames it.
    const std::string folder = PathText(state.programPath.parent_path());
    const bool writable = FolderWritable(state.programPath.parent_path());
    lines.push_back(MakeDoctorLine("program-folder", writable,
                         writable ? messages::DoctorProgramFolderWritable(folder)
                                  : messages::DoctorProgramFolderNotWritable(folder),
                         ProgramFolderFix(CurrentUserName()), CheckWeight::kNote));
  }
}

// The same way in as `ferrowick identify`: the one door to a device. What
// the door tells a person (a silent line, the mark of an interrupted write)
// becomes the check's text.
DoctorLine CheckDevice(CliContext& context, const std::string& port) {
  CollectingFeedback said;
  // The doctor looks and changes nothing: the run's state would create a
  // missing fk.ini, and the door needs none of it.
  ProgramState untouched;
  OperationContext operation{untouched, nullptr, {}, context.Port(), said, context.SystemTime(), context.Trace()};
  const auto identified = IdentifyOnPort(operation, port);
  // A port whose configuration failed may still stand open.
  if (context.Port().IsOpen()) (void)context.Port().Close();
  if (!identified) {
    return MakeDoctorLine("device", false, messages::DoctorDeviceSilent(said.Text()), std::string(messages::kDoctorDeviceFix));
  }
  return MakeDoctorLine("device", true, messages::DoctorDeviceIdentified(identified->deviceFolder,
                                                                        identified->firmwareVersion,
                                                                        identified->moduleCount));
}

std::vector<DoctorLine> Diagnose(CliContext& context) {
  std::vector<DoctorLine> lines;
  const GlobalOptions& options = context.options;

  // fk.ini is read first, since it may name the port, but it is reported
  // after the port: the port is what a technician looks at first. Nothing
  // here creates fk.ini; the line says what a start would do.
  SettingsValues values;
  bool settingsExist = false;
  DoctorLine settingsLine = CheckSettingsFile(PathFromUtf8(options.settings), values, settingsExist);
  std::string port = options.port;
  std::string_view source = messages::kDoctorPortFromOption;
  if (port.empty()) {
    port = values.portText;
    source = settingsExist ? messages::kDoctorPortFromSettings : messages::kDoctorPortFromDefaults;
  }

  bool portReady = false;
  for (DoctorLine& line : CheckPort(port, source, context.Port(), portReady)) lines.push_back(std::move(line));
  lines.push_back(std::move(settingsLine));

  std::optional<std::filesystem::path> explicitPath;
  if (!options.serverConfig.empty()) explicitPath = PathFromUtf8(options.serverConfig);
  const Result<ServerSettings> server = LoadServerSettings(explicitPath);
  const auto program = ResolveProgramPath();
  CheckConf(options, server, ExampleConfFile(program ? std::optional(*program) : std::nullopt), lines);

  // Its own state: the command's shared state would create fk.ini.
  ProgramState state;
  if (program) state.programPath = *program;
  if (server) {
    CheckServer(*server, context.Trace(), lines);
    CheckPublisher(*server, state, lines);
  }

  if (portReady) {
    lines.push_back(CheckDevice(context, port));
  } else {
    lines.push_back(MakeDoctorLine("device", false, std::string(messages::kDoctorDeviceNotAsked),
                         std::string(messages::kDoctorDeviceNotAskedFix)));
  }
  return lines;
}

std::string_view StatusWord(const DoctorLine& line) {
  if (line.ok) return messages::kDoctorOk;
  return line.weight == CheckWeight::kNeeded ? messages::kDoctorFailed : messages::kDoctorNote;
}

void RunDoctor(CliContext& context, bool asJson) {
  // Every line may quote something from outside: a server reply, a process
  // name, a path.
  const auto json = [](const nlohmann::ordered_json& event) {
    std::cout << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  };
  if (asJson) json({{"event", "start"}, {"version", 1}, {"command", "doctor"}, {"program", kProgramVersion}, {"build", kProgramBuild}});

  const std::vector<DoctorLine> lines = Diagnose(context);
  const bool colourWanted = ColourWanted(Stream::kOutput);
  std::size_t failed = 0;
  for (const DoctorLine& line : lines) {
    if (line.Fails()) ++failed;
    if (asJson) {
      json({{"event", "check"},
            {"check", line.check},
            {"ok", line.ok},
            {"needed", line.weight == CheckWeight::kNeeded},
            {"text", line.text},
            {"fix", line.fix}});
      continue;
    }
    std::string shown = std::string(StatusWord(line));
    shown.resize(9, ' ');
    shown += line.text;
    if (!line.fix.empty()) shown += " – " + std::string(messages::kDoctorFixLead) + " " + line.fix;
    // What fails stands out in red, a note in yellow; colour only where a
    // person reads a terminal.
    const char* colour = nullptr;
    if (colourWanted && !line.ok) colour = line.weight == CheckWeight::kNeeded ? "\033[31m" : "\033[33m";
    if (colour != nullptr) std::cout << colour;
    std::cout << ShownSafely(shown, LineBreaks::kEscape);
    if (colour != nullptr) std::cout << "\033[0m";
    std::cout << '\n';
  }
  context.exitCode = failed == 0 ? kExitSuccess : kExitFailure;
  if (asJson) {
    json({{"event", "result"}, {"ok", failed == 0}, {"exit", context.exitCode}});
  } else {
    std::cout << (failed == 0 ? messages::DoctorReady() : messages::DoctorNotReady(failed)) << '\n';
  }
  std::cout.flush();
}

}  // namespace

DoctorLine CheckSettingsFile(const std::filesystem::path& file, SettingsValues& values, bool& exists) {
  const std::string shown = PathText(file);
  auto bytes = ReadBoundedFile(file, kMaxSettingsFileBytes);
  exists = bytes || bytes.error().code != ErrorCode::kNotFound;
  Result<std::string> text = bytes ? SettingsFileText(*bytes) : Result<std::string>(Fail(bytes.error()));
  if (text) {
    values = ParseFkIni(*text);
    if (const std::string overlong = OverlongSettingsValues(values.backupRoot, values.deviceName); !overlong.empty()) {
      return MakeDoctorLine("settings", false, overlong, messages::DoctorSettingsShortenFix(shown));
    }
    return MakeDoctorLine("settings", true, messages::DoctorSettingsRead(shown, values.portText, BackupPathText(values)));
  }
  values = ParseFkIni(DefaultSettingsBytes());
  if (bytes) {
    // Read, but in no encoding the program takes: the reason says how to
    // save it.
    return MakeDoctorLine("settings", false, messages::DoctorSettingsUnreadable(shown, text.error().message),
                          std::string(messages::kDoctorSettingsSaveAsUtf8Fix));
  }
  if (exists) {
    return MakeDoctorLine("settings", false, messages::DoctorSettingsUnreadable(shown, bytes.error().message),
                          messages::DoctorRightsFix(shown));
  }
  std::error_code error;
  if (!FolderWritable(std::filesystem::absolute(file, error).parent_path())) {
    return MakeDoctorLine("settings", false, messages::DoctorSettingsNotCreatable(shown),
                          std::string(messages::kDoctorSettingsNotCreatableFix));
  }
  return MakeDoctorLine("settings", true,
                        messages::DoctorSettingsWillBeCreated(shown, values.portText, BackupPathText(values)));
}

void AddDoctorCommand(CLI::App& app, CliContext& context) {
  auto asJson = std::make_shared<bool>(false);
  CLI::App* doctor = app.add_subcommand(
      "doctor",
      "Check everything Update and backup need (port, rights, fk.ini, ferrowick.conf, server logins, publisher key, "
      "program folder, device) and say how to fix what is wrong. Exit status 0 only when Update and backup can run");
  doctor->add_flag("--json", *asJson, "One JSON object per line: start, one per check, result");
  doctor->callback([&context, asJson] { RunDoctor(context, *asJson); });
}

}  // namespace fw
