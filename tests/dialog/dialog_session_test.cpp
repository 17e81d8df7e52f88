// The logic both dialogs share, without a toolkit: what the dialog shows when
// it opens, what an operation's end shows, and that a bug in an operation
// reaches the user instead of ending the program.
#include "dialog/dialog_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "core/messages.h"
#include "device/serial_port.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_feedback.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

TEST(MessageCaption, IsTheProgramFilesNameAsTheUserKnowsIt) {
  const struct {
    fs::path program;
    std::string caption;
  } cases[] = {
      {"/opt/ferrowick/bin/ferrowick", "ferrowick"},
      {"C:/Service/ferrowick.exe", "ferrowick"},
      {"C:/Service/FERROWICK.EXE", "FERROWICK"},
      // Only the Windows extension goes: a version in the name stays whole.
      {"/usr/local/bin/ferrowick-3.10", "ferrowick-3.10"},
      {"/home/technik/Bäckerei/ferrowick", "ferrowick"},
      {"", "Ferrowick-Updater"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    EXPECT_EQ(MessageCaption(c.program), c.caption);
  }
}

// The parts of a dialog with no device, no server and no restart; each call
// is counted.
struct CountingServices {
  fs::path programPath = "/opt/ferrowick/bin/ferrowick";
  int leftoverRemovals = 0;
  std::vector<fs::path> started;
  bool startSucceeds = true;
  bool serverAvailable = false;
  bool anyConfFound = true;

  DialogServices Make(const fs::path& settingsFile) {
    DialogServices services;
    services.settingsFile = settingsFile;
    services.listPorts = [] { return std::vector<SerialPortInfo>{{"/dev/ttyS0", "", ""}, {"/dev/ttyUSB1", "", ""}}; };
    services.resolveProgramPath = [this]() -> Result<fs::path> { return programPath; };
    services.removeUpdateLeftovers = [this](const fs::path& path) {
      EXPECT_EQ(path, programPath);
      ++leftoverRemovals;
    };
    services.loadServerSettings = [this]() -> Result<ServerSettings> {
      if (!serverAvailable) return Fail(ErrorCode::kInvalidArgument, "ferrowick.conf fehlt");
      ServerSettings settings;
      settings.host = "127.0.0.1";
      return settings;
    };
    services.serverSettingsPlace = [this] {
      ServerSettingsPlace place;
      place.anyFileFound = anyConfFound;
      return place;
    };
    services.makePort = [] { return std::unique_ptr<SerialPort>(std::make_unique<test::FakeSerialPort>()); };
    services.runOperation = [](const OperationRequest&, OperationContext&) { return OperationOutcome::kCompleted; };
    services.startProgram = [this](const fs::path& program) {
      started.push_back(program);
      return startSucceeds;
    };
    return services;
  }
};

class DialogSessionTest : public ::testing::Test {
 protected:
  fs::path WriteSettings(const std::string& port) {
    const fs::path file = m_folder.Path() / "fk.ini";
    std::ofstream(file, std::ios::binary) << "$Path\r\n/srv/bak/\r\n$Port\r\n" << port << "\r\n$Name\r\nFK-Süd\r\n";
    return file;
  }

  test::ScratchFolder m_folder{"dialog-session"};
  CountingServices m_services;
};

TEST_F(DialogSessionTest, StartShowsTheSettingsAndPreparesTheProgramFileOnce) {
  DialogServices services = m_services.Make(WriteSettings("/dev/ttyUSB1"));
  DialogSession session(std::move(services));
  const DialogStart start = session.Start();

  EXPECT_EQ(start.ports.size(), 2u);
  EXPECT_EQ(start.portText, "/dev/ttyUSB1");
  EXPECT_EQ(start.backupPathText, "/srv/bak/FK-Süd");
  EXPECT_TRUE(start.settingsProblem.empty());
  EXPECT_EQ(start.messageCaption, "ferrowick");
  EXPECT_FALSE(start.serviceControlsVisible);
  EXPECT_EQ(m_services.leftoverRemovals, 1);
  EXPECT_EQ(session.State().programPath, m_services.programPath);
  EXPECT_EQ(session.State().deviceName, "FK-Süd");
  // The server could not be loaded: the operations say why when they need it.
  EXPECT_FALSE(session.Server().has_value());
  EXPECT_EQ(session.ServerSettingsError(), "ferrowick.conf fehlt");
  EXPECT_FALSE(start.offerServerSettingsForm);
}

TEST_F(DialogSessionTest, PortOptionWinsAndAFirstStartOffersTheForm) {
  m_services.anyConfFound = false;
  DialogServices services = m_services.Make(WriteSettings("/dev/ttyS0"));
  services.portText = "/dev/pts/7";
  DialogSession session(std::move(services));
  const DialogStart start = session.Start();
  EXPECT_EQ(start.portText, "/dev/pts/7");
  EXPECT_TRUE(start.offerServerSettingsForm);
}

TEST_F(DialogSessionTest, TogglesFlipTheFlagsTheOperationsRead) {
  DialogSession session(m_services.Make(WriteSettings("/dev/ttyS0")));
  (void)session.Start();
  EXPECT_FALSE(session.Toggle(DialogOption::kUploadAfterBackup));
  EXPECT_FALSE(session.State().options[DialogOption::kUploadAfterBackup]);
  EXPECT_TRUE(session.Toggle(DialogOption::kUploadAfterBackup));
  EXPECT_TRUE(session.Toggle(DialogOption::kDeleteInDevice));
  EXPECT_TRUE(session.State().options[DialogOption::kDeleteInDevice]);
  EXPECT_TRUE(session.Toggle(DialogOption::kDropRaw));
  const OperationEnd end = session.Finish(OperationOutcome::kCompleted);
  EXPECT_TRUE(end.options[DialogOption::kUploadAfterBackup]);
  EXPECT_TRUE(end.options[DialogOption::kDeleteInDevice]);
  EXPECT_TRUE(end.options[DialogOption::kDropRaw]);
  EXPECT_FALSE(end.options[DialogOption::kReadBackAfterDrop]);
  EXPECT_FALSE(end.message.has_value());
  EXPECT_FALSE(end.closeWithExitCode.has_value());
  EXPECT_TRUE(m_services.started.empty());
}

// The hidden "Drop prüfen" box reaches a drop as its check, and only a drop.
TEST_F(DialogSessionTest, ReadBackBoxChecksDropsOnly) {
  DialogServices services = m_services.Make(WriteSettings("/dev/ttyS0"));
  std::vector<OperationRequest> seen;
  services.runOperation = [&seen](const OperationRequest& request, OperationContext&) {
    seen.push_back(request);
    return OperationOutcome::kCompleted;
  };
  DialogSession session(std::move(services));
  (void)session.Start();
  test::FakeSerialPort port;
  test::RecordingFeedback feedback;
  const OperationRequest drop{OperationKind::kDropFiles, "/dev/ttyS0", "3_Config.bin"};
  const OperationRequest update{OperationKind::kUpdate, "/dev/ttyS0", {}};

  (void)session.Run(drop, port, feedback);
  EXPECT_TRUE(session.Toggle(DialogOption::kReadBackAfterDrop));
  (void)session.Run(drop, port, feedback);
  (void)session.Run(update, port, feedback);
  EXPECT_TRUE(session.Finish(OperationOutcome::kCompleted).options[DialogOption::kReadBackAfterDrop]);
  EXPECT_FALSE(session.State().options[DialogOption::kDropRaw]);  // a flag of its own
  EXPECT_FALSE(session.Toggle(DialogOption::kReadBackAfterDrop));
  (void)session.Run(drop, port, feedback);

  ASSERT_EQ(seen.size(), 4u);
  const WriteCheckRequest expected[] = {WriteCheckRequest::kNone, WriteCheckRequest::kReadBack,
                                        WriteCheckRequest::kNone, WriteCheckRequest::kNone};
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].check, expected[i]) << "run " << i;
  EXPECT_FALSE(session.Finish(OperationOutcome::kCompleted).options[DialogOption::kReadBackAfterDrop]);
}

TEST_F(DialogSessionTest, AReplacedProgramStartsAndTheDialogEnds) {
  for (const bool startSucceeds : {true, false}) {
    SCOPED_TRACE(startSucceeds ? "started" : "start failed");
    m_services.startSucceeds = startSucceeds;
    m_services.started.clear();
    DialogSession session(m_services.Make(WriteSettings("/dev/ttyS0")));
    (void)session.Start();
    const OperationEnd end = session.Finish(OperationOutcome::kProgramReplaced);
    EXPECT_EQ(m_services.started, std::vector<fs::path>{m_services.programPath});
    ASSERT_TRUE(end.closeWithExitCode.has_value());
    EXPECT_EQ(*end.closeWithExitCode, 1);
    if (startSucceeds) {
      EXPECT_FALSE(end.message.has_value());
    } else {
      ASSERT_TRUE(end.message.has_value());
      EXPECT_EQ(*end.message, messages::kRestartFailed);
    }
  }
}

TEST_F(DialogSessionTest, RunHandsTheRequestOnAndABugReachesTheUser) {
  m_services.serverAvailable = true;
  DialogServices services = m_services.Make(WriteSettings("/dev/ttyS0"));
  OperationRequest seen;
  std::string seenHost;
  services.runOperation = [&](const OperationRequest& request, OperationContext& context) -> OperationOutcome {
    seen = request;
    seenHost = context.server != nullptr ? context.server->host : std::string();
    if (request.kind == OperationKind::kDropFiles) throw std::runtime_error("index out of range");
    return OperationOutcome::kCompleted;
  };
  DialogSession session(std::move(services));
  (void)session.Start();
  test::FakeSerialPort port;
  test::RecordingFeedback feedback;

  EXPECT_EQ(session.Run({OperationKind::kUpdate, "/dev/ttyUSB1", {}}, port, feedback), OperationOutcome::kCompleted);
  EXPECT_EQ(seen.port, "/dev/ttyUSB1");
  EXPECT_EQ(seenHost, "127.0.0.1");
  EXPECT_TRUE(feedback.Messages().empty());

  EXPECT_EQ(session.Run({OperationKind::kDropFiles, "/dev/ttyUSB1", "image.bin"}, port, feedback),
            OperationOutcome::kFailed);
  EXPECT_EQ(seen.file, fs::path("image.bin"));
  ASSERT_EQ(feedback.MessageTexts().size(), 1u);
  EXPECT_EQ(feedback.MessageTexts()[0], messages::InternalError("index out of range"));
}

// The command line prepares the program file whenever it opens no dialog
// (a command, --version); without a command the dialog does it, once. A
// leftover of a self-update beside a copy of the program shows which ran.
TEST(ProgramStart, EveryStartButTheDialogsRemovesTheLeftoversFirst) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    bool leftoverKept;
  } cases[] = {
      // No display: the dialog cannot open, so nothing but the command line
      // may have touched the leftover.
      {{"--settings", "fk.ini"}, 1, true},
      {{"--version"}, 0, false},
      {{"ports"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    test::ScratchFolder folder("program-start");
    const fs::path program = folder.Path() / "ferrowick";
    fs::copy_file(FW_FERROWICK, program);
    const fs::path leftover = folder.Path() / "ferrowick.x.tmp";
    std::ofstream(leftover) << "old program";
    test::ProgramRunOptions options;
    options.workingDirectory = folder.Path();
    options.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const test::ProgramRun run = test::RunProgram(argv, options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(fs::exists(leftover), c.leftoverKept);
  }
}

}  // namespace
}  // namespace fw
