// What a run's report becomes in its service history record: the outcome
// words, the facts carried over, and the record's file name on the server.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "operations/run_record.h"

namespace fw {
namespace {

OperationReport BackupReport(bool queued) {
  OperationReport report;
  report.port = "/dev/ttyUSB0";
  report.device = IdentifiedDevice{"00A1B2C3D4", 262};
  report.logStoredAs = "00A1B2C3D4/logit/2026.12.15_10.42.txt";
  report.backupFolder = "/bak/FK1/2026.12.15_10.42";
  report.backupModules = {{1, "Config", 64, "aa"}, {2, "Zähler", 3, "bb"}};
  report.uploadFolder = "00A1B2C3D4/2026.12.15_10.42";
  report.queued = queued;
  return report;
}

TEST(RunRecord, OutcomeWordsAndExitStatus) {
  struct Case {
    std::string_view operation;
    OperationOutcome outcome;
    bool queued;
    std::string_view word;
    int exitStatus;
  };
  const Case cases[] = {
      {kHistoryBackup, OperationOutcome::kCompleted, false, kHistoryCompleted, 0},
      // The device's part done, the server's part waiting in the outbox.
      {kHistoryBackup, OperationOutcome::kCompleted, true, kHistoryOffline, 0},
      // Only a backup that reached its end is offline.
      {kHistoryBackup, OperationOutcome::kFailed, true, kHistoryFailed, 1},
      {kHistoryUpdate, OperationOutcome::kCompleted, true, kHistoryCompleted, 0},
      {kHistoryUpdate, OperationOutcome::kCancelled, false, kHistoryCancelled, 1},
      {kHistorySelfUpdate, OperationOutcome::kProgramReplaced, false, kHistoryProgramReplaced, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::string(c.word));
    EXPECT_EQ(ExitStatusOf(c.outcome), c.exitStatus);
    const HistoryRecord record =
        RecordOf(c.operation, BackupReport(c.queued), c.outcome, ExitStatusOf(c.outcome), std::chrono::system_clock::now());
    EXPECT_EQ(record.operation, c.operation);
    EXPECT_EQ(record.outcome, c.word);
    EXPECT_EQ(record.exitStatus, c.exitStatus);
  }
}

TEST(RunRecord, CarriesTheReportsFacts) {
  OperationReport report = BackupReport(false);
  report.images = {{"a_boot.bin", 3508, 2, true, {}, "cc"}, {"b_main.bin", 500, 3, false, {}, "dd"}};
  report.writeCheck = WriteCheck{true, "read-back"};
  const HistoryRecord record = RecordOf(kHistoryUpdate, report, OperationOutcome::kFailed, 130,
                                        std::chrono::system_clock::now());
  EXPECT_EQ(record.port, "/dev/ttyUSB0");
  EXPECT_EQ(record.deviceNumber, std::optional<std::string>("00A1B2C3D4"));
  EXPECT_EQ(record.firmwareVersion, std::optional<int>(262));
  EXPECT_EQ(record.serverLog, "00A1B2C3D4/logit/2026.12.15_10.42.txt");
  EXPECT_EQ(record.localFolder, "/bak/FK1/2026.12.15_10.42");
  EXPECT_EQ(record.serverBackupFolder, "00A1B2C3D4/2026.12.15_10.42");
  EXPECT_EQ(record.exitStatus, 130);
  ASSERT_EQ(record.modules.size(), 2u);
  EXPECT_EQ(record.modules[1].index, 2);
  EXPECT_EQ(record.modules[1].name, "Zähler");
  EXPECT_EQ(record.modules[1].bytes, 3u);
  EXPECT_EQ(record.modules[1].sha256, "bb");
  ASSERT_EQ(record.images.size(), 2u);
  EXPECT_EQ(record.images[1].name, "b_main.bin");
  EXPECT_EQ(record.images[1].bytes, 500u);
  EXPECT_EQ(record.images[1].sha256, "dd");
  EXPECT_EQ(record.images[1].attempts, 3);
  EXPECT_FALSE(record.images[1].written);
  ASSERT_TRUE(record.verification.has_value());
  EXPECT_TRUE(record.verification->verified);
  EXPECT_EQ(record.verification->method, "read-back");

  // A run that identified no device names none, and made no folder.
  const HistoryRecord bare =
      RecordOf(kHistoryWrite, OperationReport{}, OperationOutcome::kFailed, 1, std::chrono::system_clock::now());
  EXPECT_FALSE(bare.deviceNumber.has_value());
  EXPECT_FALSE(bare.firmwareVersion.has_value());
  EXPECT_EQ(bare.localFolder, "");
  EXPECT_FALSE(bare.verification.has_value());
}

// The PC's name goes into a file name on any server: anything but ASCII
// letters, digits, '-' and '_' becomes '_'.
TEST(RunRecord, ServerFileNameIsSafeOnAnyServer) {
  struct Case {
    std::string computer;
    std::string name;
  };
  const Case cases[] = {
      {"bench-3", "2026.12.15_10.42.07_bench-3.json"},
      {"Werk_2.example.com", "2026.12.15_10.42.07_Werk_2_example_com.json"},
      {"../etc/passwd", "2026.12.15_10.42.07____etc_passwd.json"},
      {"B\xC3\xA4" "ckerei PC\r\n", "2026.12.15_10.42.07_B__ckerei_PC__.json"},
      {"", "2026.12.15_10.42.07__.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computer);
    HistoryRecord record;
    record.timeLocal = "2026-12-15T10:42:07+01:00";
    record.computer = c.computer;
    EXPECT_EQ(HistoryServerFileName(record), c.name);
  }
}

}  // namespace
}  // namespace fw
