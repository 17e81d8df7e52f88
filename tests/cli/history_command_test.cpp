// `ferrowick history`, the real program on a history in a scratch folder:
// the listing, its filter, the stored lines, and the chain check on a good
// and on a hand-changed file.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "history/service_history.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

HistoryRecord Record(std::string_view operation, std::string timeLocal, std::optional<std::string> device,
                     std::optional<int> firmware, std::string_view outcome) {
  HistoryRecord record = NewHistoryRecord(operation, std::chrono::system_clock::now());
  record.timeLocal = std::move(timeLocal);
  record.port = "/dev/ttyUSB0";
  record.deviceNumber = std::move(device);
  record.firmwareVersion = firmware;
  record.outcome = std::string(outcome);
  return record;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class HistoryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    HistoryRecord records[] = {
        Record(kHistoryBackup, "2026-12-15T10:42:07+01:00", "00A1B2C3D4", 262, kHistoryCompleted),
        Record(kHistoryUpdate, "2026-12-15T11:05:00+01:00", "0011223344", 261, kHistoryFailed),
        Record(kHistoryWrite, "2026-12-15T11:30:59+01:00", std::nullopt, std::nullopt, kHistoryCancelled),
        Record(kHistoryUpdate, "2026-12-16T08:00:00+01:00", "00A1B2C3D4", 263, kHistoryOffline),
    };
    // A write stopped before its port opened never addressed a device.
    records[2].portOpened = false;
    for (const HistoryRecord& record : records) ASSERT_TRUE(AppendHistory(m_file, record).has_value());
  }

  ProgramRun Run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
    arguments.insert(arguments.begin(), {FW_FERROWICK, "history"});
    environment.emplace("FERROWICK_HISTORY", m_file.string());
    return RunProgram(arguments, {.workingDirectory = m_work, .environment = std::move(environment)});
  }

  ScratchFolder m_scratch{"fk-history-cli", ScratchKept::kWhenTheTestFailed};
  const fs::path m_work = m_scratch.Path();
  const fs::path m_file = m_work / "history.jsonl";
};

std::string Listed(std::string_view time, std::string_view operation, const std::string& device, const std::string& firmware,
                   std::string_view outcome) {
  return messages::HistoryLine(std::string(time), std::string(messages::HistoryOperationName(operation)), device, firmware,
                               std::string(messages::HistoryOutcomeName(outcome)));
}

TEST_F(HistoryCommand, ListsOneGermanLinePerRecordNewestLast) {
  const ProgramRun run = Run({});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> expected = {
      Listed("2026-12-15 10:42", kHistoryBackup, messages::HistoryDevice("00A1B2C3D4"), messages::HistoryFirmware(262),
             kHistoryCompleted),
      Listed("2026-12-15 11:05", kHistoryUpdate, messages::HistoryDevice("0011223344"), messages::HistoryFirmware(261),
             kHistoryFailed),
      Listed("2026-12-15 11:30", kHistoryWrite, std::string(messages::kHistoryDeviceNotAddressed),
             std::string(messages::kHistoryNoFirmware), kHistoryCancelled),
      Listed("2026-12-16 08:00", kHistoryUpdate, messages::HistoryDevice("00A1B2C3D4"), messages::HistoryFirmware(263),
             kHistoryOffline),
  };
  EXPECT_EQ(Lines(run.out), expected);
}

TEST_F(HistoryCommand, DeviceFilterAndStoredLines) {
  const std::vector<std::string> stored = Lines(ReadWholeFile(m_file));
  ASSERT_EQ(stored.size(), 4u);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> out;  // for --json: the stored lines
    std::size_t listedLines;       // for the German listing
  };
  const std::vector<Case> cases = {
      {"json, all", {"--json"}, stored, 0},
      {"json, one device in lower case", {"--json", "--device", "00a1b2c3d4"}, {stored[0], stored[3]}, 0},
      {"listing, one device", {"--device", "0011223344"}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Run(c.arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.listedLines == 0) {
      EXPECT_EQ(Lines(run.out), c.out);
    } else {
      ASSERT_EQ(Lines(run.out).size(), c.listedLines) << run.out;
      EXPECT_NE(run.out.find(messages::HistoryDevice("0011223344")), std::string::npos) << run.out;
    }
  }

  const ProgramRun none = Run({"--device", "FFFFFFFFFF"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find(messages::HistoryNothingForDevice("FFFFFFFFFF", m_file.string())), std::string::npos) << none.err;

  const ProgramRun invalid = Run({"--device", "A1B2"});
  EXPECT_EQ(invalid.exitCode, 2);
  EXPECT_NE(invalid.err.find("--device: " + messages::HistoryDeviceNumberInvalid("A1B2")), std::string::npos) << invalid.err;

  // The chain is checked over the whole file only.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--verify", "--json"}, std::vector<std::string>{"--verify", "--device", "00A1B2C3D4"}}) {
    const ProgramRun refused = Run(arguments);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string(messages::kHistoryVerifyAlone) + "\n");
  }
}

TEST_F(HistoryCommand, VerifyOnAGoodAndOnAHandChangedFile) {
  const ProgramRun good = Run({"--verify"});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.out, messages::HistoryIntact(4, m_file.string()) + "\n");

  // A technician's edit: the firmware of the first record "corrected".
  std::string text = ReadWholeFile(m_file);
  const auto at = text.find("\"firmware\":262");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 14, "\"firmware\":263");
  std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text;

  const ProgramRun changed = Run({"--verify"});
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_EQ(changed.out, "");
  EXPECT_EQ(changed.err, messages::HistoryBroken(2, messages::kHistoryLineChainBroken, m_file.string()) + "\n");

  // The listing still shows every record, and says the chain is broken.
  const ProgramRun listed = Run({});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(Lines(listed.out).size(), 4u);
  EXPECT_EQ(listed.err, messages::HistoryListedDespiteBreak(2) + "\n");
}

TEST_F(HistoryCommand, HandWrittenControlBytesReachTheTerminalEscaped) {
  std::string text = ReadWholeFile(m_file);
  const auto at = text.find("\"0011223344\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 12, "\"\\u001b]0;owned\\u0007\"");
  std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text;
  const ProgramRun run = Run({});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(messages::HistoryDevice("\\x1b]0;owned\\x07")), std::string::npos) << run.out;
}

// Without FERROWICK_HISTORY the file is in the user's data folder; a
// missing file is an empty history, said on stderr unless --json is given.
TEST(HistoryPlaces, DataFolderAndEmptyHistory) {
  ScratchFolder scratch("fk-history-places");
  const fs::path home = scratch.Path() / "home";
  const fs::path data = scratch.Path() / "data";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    fs::path file;
  };
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME", {{"HOME", home.string()}, {"XDG_DATA_HOME", data.string()}}, data / "ferrowick" / "history.jsonl"},
      {"XDG_DATA_HOME empty", {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}},
       home / ".local" / "share" / "ferrowick" / "history.jsonl"},
      {"XDG_DATA_HOME relative", {{"HOME", home.string()}, {"XDG_DATA_HOME", "data"}},
       home / ".local" / "share" / "ferrowick" / "history.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> environment = c.environment;
    environment["FERROWICK_HISTORY"] = "";
    const ProgramRun empty = RunProgram({FW_FERROWICK, "history"}, {.workingDirectory = scratch.Path(), .environment = environment});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, messages::HistoryEmpty(c.file.string()) + "\n");

    const ProgramRun json = RunProgram({FW_FERROWICK, "history", "--json"}, {.workingDirectory = scratch.Path(), .environment = environment});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out + json.err, "");

    fs::create_directories(c.file.parent_path());
    ASSERT_TRUE(AppendHistory(c.file, Record(kHistorySelfUpdate, "2026-12-15T10:42:07+01:00", std::nullopt, std::nullopt,
                                             kHistoryProgramReplaced))
                    .has_value());
    const ProgramRun one = RunProgram({FW_FERROWICK, "history", "--verify"}, {.workingDirectory = scratch.Path(), .environment = environment});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, messages::HistoryIntact(1, c.file.string()) + "\n");
    fs::remove(c.file);
  }
}

}  // namespace
}  // namespace fw::test
