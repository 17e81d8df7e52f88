// What the user reads on the failure paths is the catalogue's German text:
// the real ferrowick, fk-sim on a pty, real files. Each case names the
// catalogue text that must appear on stderr, so a text that drifts from the
// catalogue (or an English note that slips back in) fails here.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/messages.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_process.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

const nlohmann::json kDevice = {
    {"identity", {{"device_number", "0A 0B 0C 0D 0E"}, {"firmware_version", 261}, {"password", "01 02 03 04 05 06"}}},
    {"log", {{"lines", {"Start"}}}},
    {"modules", {{{"name", "A"}, {"data", {{"size", 5000}}}}}}};

nlohmann::json WithFault(nlohmann::json fault) {
  nlohmann::json device = kDevice;
  device["faults"] = nlohmann::json::array({std::move(fault)});
  return device;
}

// English words that our own notes used to carry; none may reach the user.
const char* const kEnglishGiveaways[] = {"cannot ", "failed", "no such", "the device", "no byte after", "does not",
                                         "is not a", "using the defaults", "has no value"};

class GermanMessages : public ::testing::Test {
 protected:

  ProgramRun Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), FW_FERROWICK);
    return RunProgram(arguments, {.workingDirectory = m_work});
  }

  void WriteConf(const std::string& text) {
    std::ofstream(m_work / "ferrowick.conf") << text;
    ::chmod((m_work / "ferrowick.conf").c_str(), 0600);
  }

  ScratchFolder m_scratch{"fk-de", ScratchKept::kWhenTheTestFailed};
  const fs::path m_work = m_scratch.Path();
};

void ExpectGerman(const ProgramRun& run, const std::vector<std::string>& texts) {
  EXPECT_EQ(run.exitCode, 1) << run.err;
  for (const auto& text : texts) EXPECT_NE(run.err.find(text), std::string::npos) << "missing: " << text << "\n" << run.err;
  for (const char* word : kEnglishGiveaways) {
    EXPECT_EQ(run.err.find(word), std::string::npos) << "English on stderr: " << word << "\n" << run.err;
  }
}

TEST_F(GermanMessages, PortProblems) {
  std::ofstream(m_work / "plain.txt") << "x";
  struct Case {
    const char* name;
    std::string port;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"missing", "/dev/ttyFERROWICK_NONE",
       {std::string(messages::kOpenFailed), messages::PortMissing("/dev/ttyFERROWICK_NONE", ENOENT)}},
      {"plain file", (m_work / "plain.txt").string(),
       {std::string(messages::kOpenFailed), messages::PortNotSerial((m_work / "plain.txt").string())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectGerman(Run({"identify", "--port", c.port}), c.texts);
  }
}

// A trace that breaks off (a full disk) is reported, not silently short.
TEST_F(GermanMessages, TraceOnAFullDisk) {
  ExpectGerman(Run({"identify", "--port", "/dev/ttyFERROWICK_NONE", "--trace", "/dev/full"}),
               {std::string(messages::kOpenFailed), messages::TraceFileIncomplete("/dev/full")});
}

TEST_F(GermanMessages, DeviceProblems) {
  struct Case {
    const char* name;
    nlohmann::json device;
    std::vector<std::string> command;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"silent device", WithFault({{"command", "identify"}, {"action", "silent"}}), {"identify"},
       {std::string(messages::kCommunicationError), messages::IdentifyFailedDetail(std::string(messages::kIdentifyNoAnswer))}},
      {"record cut short", WithFault({{"command", "identify"}, {"action", "silent_from_byte"}, {"at", 10}}), {"identify"},
       {std::string(messages::kCommunicationError),
        messages::IdentifyFailedDetail(messages::IdentifyRecordBroken(messages::NoByteAfterAt(2000, 11, 22)))}},
      {"module breaks off", WithFault({{"command", "module"}, {"action", "silent_from_byte"}, {"at", 1200}}),
       {"read-module", "1", "--out-dir", "out"},
       {messages::ContextModule(1) + ": " + messages::NoByteAfterAt(2000, 1201, 5016)}},
      {"module the device does not have", kDevice, {"read-module", "2", "--out-dir", "out"},
       {messages::NoSuchModule(2, 1)}},
  };
  fs::create_directories(m_work / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.device);
    std::vector<std::string> arguments = c.command;
    arguments.insert(arguments.end(), {"--port", sim.PortPath()});
    ExpectGerman(Run(arguments), c.texts);
  }
}

TEST_F(GermanMessages, SettingsProblems) {
  const std::string conf = (m_work / "ferrowick.conf").string();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> command;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"update keys incomplete",
       [&] { WriteConf("[server]\nhost = 127.0.0.1\nupload_user = u\nupload_password = p\nupdate_user = x\n"); },
       {"server-check"},
       {messages::ConfIncompleteUpdateAccount(conf, {"update_password", "update_public_key"})}},
      {"no upload account", [&] { WriteConf("[server]\nhost = 127.0.0.1\n"); }, {"server-check"},
       {"Servereinstellungen: in " + conf + " fehlt unter [server] upload_user, upload_password"}},
      {"self-update without an update account",
       [&] { WriteConf("[server]\nhost = 127.0.0.1\nupload_user = u\nupload_password = p\n"); }, {"self-update"},
       {std::string(messages::kSelfUpdateImpossibleNotConfigured)}},
      {"fk.ini is a folder",
       [&] {
         fs::remove_all(m_work / "fk.ini");
         fs::create_directory(m_work / "fk.ini");
       },
       {"identify", "--port", "/dev/ttyFERROWICK_NONE"},
       {messages::SettingsFileUnreadable("fk.ini", messages::SystemReason(EISDIR))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    ExpectGerman(Run(c.command), c.texts);
  }
}

// write-image reads its file before the port opens: a file no image can
// carry is told in German, and no device is needed to hear it.
TEST_F(GermanMessages, WriteImageFileTooLarge) {
  {
    std::ofstream(m_work / "huge.bin") << 'x';
  }
  // Sparse: one byte more than the 24-bit length field can announce.
  fs::resize_file(m_work / "huge.bin", 0x1000000);
  ExpectGerman(Run({"write-image", "huge.bin", "--name", "1.eep", "--port", "/dev/ttyFERROWICK_NONE"}),
               {"write-image: " + messages::DroppedFileTooLarge("huge.bin", 0x1000000, 0xFFFFFF)});
}

}  // namespace
}  // namespace fw::test
