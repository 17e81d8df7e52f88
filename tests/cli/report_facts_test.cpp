// The --json result of a run and its service history line tell the same
// facts in the same words: an image, a module and a write check look alike
// in both, and the result keeps every key scripts read.

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/json_feedback.h"
#include "operations/run_record.h"

namespace fw {
namespace {

using nlohmann::json;

OperationReport WriteAndBackupReport() {
  OperationReport report;
  report.selfUpdate = SelfUpdateReport::kUpToDate;
  report.port = "/dev/ttyUSB0";
  report.portOpened = true;
  report.device = IdentifiedDevice{"00A1B2C3D4", 262};
  report.logStoredAs = "00A1B2C3D4/logit/2026.12.15_10.42.txt";
  report.images = {{"01_boot.bin", 4122, 2, true, {}, "ab"}, {"4.eep", 70, 1, false, "Zähler.e2p", "cd"}};
  report.writeCheck = WriteCheck{false, "read-back"};
  report.backupFolder = "bak/FK1/2026.12.15_10.42";
  report.backupFiles = {{"01_Config.eep", 80}};
  report.backupModules = {{1, "Config", 64, "ee"}};
  report.uploadFolder = "00A1B2C3D4/2026.12.15_10.42";
  report.uploadedFiles = {{"01_Config.eep", 80}};
  return report;
}

TEST(ReportFacts, ImagesModulesAndChecksAreWrittenAsTheHistoryWritesThem) {
  const OperationReport report = WriteAndBackupReport();
  const json result = ReportFacts(report);
  const json line = json::parse(UnchainedHistoryLine(
      RecordOf(kHistoryBackup, report, OperationOutcome::kCompleted, 0, std::chrono::system_clock::now())));

  EXPECT_EQ(result.at("images"), line.at("images"));
  EXPECT_EQ(result.at("port"), line.at("port"));
  EXPECT_EQ(result.at("writeCheck"), line.at("verification"));
  EXPECT_EQ(result.at("backup").at("modules"), line.at("modules"));
  // The dropped file's source and each image's hash are in both.
  EXPECT_EQ(result.at("images")[1].at("source"), "Zähler.e2p");
  EXPECT_FALSE(result.at("images")[0].contains("source"));
  EXPECT_EQ(result.at("images")[0].at("sha256"), "ab");
}

TEST(ReportFacts, TheResultKeepsTheKeysScriptsRead) {
  const json result = ReportFacts(WriteAndBackupReport());
  EXPECT_EQ(result.at("selfUpdate"), "up-to-date");
  EXPECT_EQ(result.at("logStoredAs"), "00A1B2C3D4/logit/2026.12.15_10.42.txt");
  EXPECT_EQ(result.at("images")[0],
            json::parse(R"({"attempts":2,"bytes":4122,"name":"01_boot.bin","sha256":"ab","written":true})"));
  EXPECT_EQ(result.at("writeCheck"), json::parse(R"({"method":"read-back","verified":false})"));
  EXPECT_EQ(result.at("backup").at("folder"), "bak/FK1/2026.12.15_10.42");
  EXPECT_EQ(result.at("backup").at("files"), json::parse(R"([{"bytes":80,"name":"01_Config.eep"}])"));
  EXPECT_EQ(result.at("upload"),
            json::parse(R"({"files":[{"bytes":80,"name":"01_Config.eep"}],"folder":"00A1B2C3D4/2026.12.15_10.42"})"));

  // A run that did nothing still names its lists, and says null where a
  // folder or a log never came to be.
  const json bare = ReportFacts(OperationReport{});
  EXPECT_EQ(bare.at("images"), json::array());
  EXPECT_TRUE(bare.at("logStoredAs").is_null());
  EXPECT_TRUE(bare.at("backup").is_null());
  EXPECT_TRUE(bare.at("upload").is_null());
  EXPECT_FALSE(bare.contains("writeCheck"));
  EXPECT_FALSE(bare.contains("firmware"));
  EXPECT_FALSE(bare.contains("queued"));
}

}  // namespace
}  // namespace fw
