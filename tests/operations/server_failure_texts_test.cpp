// Every way a transfer can fail reaches the technician in German, with its
// cause and what to do, and never in libcurl's or the server's English: the
// real ferrowick against fk-sim and a real FTP server, on the terminal and in
// the --json message events alike.

#include <regex>
#include <sstream>

#include "core/messages.h"
#include "tests/operations/e2e_fixture.h"

namespace fw::test {
namespace {

using messages::ServerFailure;

std::string Firmware(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + 5) & 0xFF);
  return bytes;
}

// English that libcurl and FTP servers write, and that once reached the
// technician. The system's own English device texts ("FK-Communication
// Error") and the original's "Error %d" are not among them.
const char* const kEnglish[] = {"Failed",    "failed",    " port ",    "bytes",     "response",  "reading",
                                "errno",     "curl",      "denied",    "Permission", "Login",     "incorrect",
                                "refused",   "timed out", "not found", "No such",   "Transfer",  "exceeded",
                                "aborted",   "Could not", "Operation", "Connection", "connect to", "Bad sequence",
                                "directory", "Directory", "file ",      "space",     "of "};

// The texts a run showed: stderr and stdout lines, and with --json the text
// of every message event.
std::vector<std::string> ShownTexts(const ProgramRun& run) {
  std::vector<std::string> texts;
  for (const std::string* stream : {&run.err, &run.out}) {
    std::istringstream lines(*stream);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("{", 0) == 0) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "message") {
          texts.push_back(event.value("text", ""));
        }
        continue;
      }
      texts.push_back(line);
    }
  }
  return texts;
}

// A step named twice in one message ("Modul 9: Modul 9: …", "Firmware: x
// übergangen: Firmware: x herunterladen: …").
bool NamesAStepTwice(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon = text.find(": "); colon != std::string::npos; colon = text.find(": ", start)) {
    parts.push_back(text.substr(start, colon - start));
    start = colon + 2;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = i + 1; j < parts.size(); ++j) {
      if (parts[i].size() >= 4 && parts[i] == parts[j]) return true;
    }
  }
  return false;
}

enum class Fault { kServerDown, kWrongPassword, kFolderReadOnly, kCutDownload, kDiskFull, kDeviceSilent };

struct FailureCase;
void PrintTo(const FailureCase& c, std::ostream* out);

struct FailureCase {
  const char* name;
  Fault fault;
  const char* command;
  // The cause the technician must read; none for the device's own failure.
  std::optional<ServerFailure> cause;
  std::string alsoShown;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ServerFailureTexts : public EndToEnd, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void Prepare(Fault fault) {
    FtpFault serverFault;
    std::vector<std::string> readOnly;
    if (fault == Fault::kCutDownload) {
      serverFault = {FtpFaultMode::kTruncate, FtpFaultDirection::kDownload, 1000, 0, {"*.bin"}};
    }
    if (fault == Fault::kDiskFull) serverFault = {FtpFaultMode::kAbort, FtpFaultDirection::kUpload, 10, 0, {}};
    if (fault == Fault::kFolderReadOnly) readOnly = {kDeviceFolder};
    if (fault == Fault::kServerDown) {
      UseUnreachableServer();
      return;
    }
    StartServer({{"fw.bin", Firmware(3006)}}, {}, readOnly, FtpServerProgram::kPyftpdlib, serverFault);
    if (fault == Fault::kWrongPassword) {
      ServerSettings settings = m_server->Settings(kUploadUser, kUpdateUser);
      settings.uploadPassword = "not-the-password";
      settings.updatePublicKey = kPlaceholderKey;
      WriteConfig(FtpServer::ConfigText(settings));
    }
  }

  nlohmann::json Device(Fault fault) const {
    nlohmann::json device = DeviceConfig(262, nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}}}));
    if (fault == Fault::kDeviceSilent) {
      device["faults"] = nlohmann::json::array({{{"command", "identify"}, {"action", "silent"}}});
    }
    return device;
  }
};

TEST_P(ServerFailureTexts, SayCauseAndFixInGerman) {
  const FailureCase& c = GetParam();
  Prepare(c.fault);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "terminal");
    SimProcess sim(Device(c.fault));
    std::vector<std::string> command = {c.command};
    if (json) command.push_back("--json");
    const ProgramRun run = Ferrowick(sim, command);
    sim.Stop();
    EXPECT_NE(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> shown = ShownTexts(run);
    std::string all;
    for (const auto& text : shown) all += text + "\n";
    if (c.cause) {
      EXPECT_NE(all.find(std::string(messages::ServerFailureText(*c.cause))), std::string::npos) << all;
    }
    if (!c.alsoShown.empty()) {
      EXPECT_NE(all.find(c.alsoShown), std::string::npos) << all;
    }
    for (const auto& text : shown) {
      for (const char* word : kEnglish) EXPECT_EQ(text.find(word), std::string::npos) << "\"" << word << "\" in: " << text;
      EXPECT_FALSE(NamesAStepTwice(text)) << text;
    }
  }
}

const FailureCase kCases[] = {
    {"ServerDown", Fault::kServerDown, "update", ServerFailure::kConnectionRefused, "keine Internetverbindung"},
    {"WrongPassword", Fault::kWrongPassword, "backup", ServerFailure::kLoginRefused, ""},
    {"FolderReadOnly", Fault::kFolderReadOnly, "update", ServerFailure::kNoRight, ""},
    {"CutDownload", Fault::kCutDownload, "update", std::nullopt, "fw.bin"},
    // pyftpdlib answers a full disk with 426, as the transfer broke off.
    {"DiskFull", Fault::kDiskFull, "backup", ServerFailure::kIncomplete, "1_Config.bin"},
    {"DeviceSilent", Fault::kDeviceSilent, "update", std::nullopt, ""},
};

INSTANTIATE_TEST_SUITE_P(Failures, ServerFailureTexts, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::test
