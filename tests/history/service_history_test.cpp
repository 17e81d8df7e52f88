// The service history on real files: the chain over the exact bytes of each
// line, what a tampered file reports, and how an append puts right what a
// killed run left at the end.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state.h"
#include "history/service_history.h"
#include "tests/support/files.h"
#include "tests/support/scoped_time_zone.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Lines = std::vector<std::string>;

// The span points into the text and copies nothing, so the text must outlive it. The length comes
// from the string_view, so a literal's closing zero is not counted: "12345" gives 5 bytes.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Cuts at "\n" only. A "\r" stays part of its line and an empty line is kept, so "a\n\nb" gives
// "a", "" and "b". The hash checks need this, because they work on the bytes between two line
// ends.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Only a rest without a line end is added here. "a\n" therefore gives one line, not a second
  // empty one, and an empty text gives none.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Ends the last line too, so joining the split lines gives back the same bytes only for a text
// that ended in "\n". Tests that want an unended last line take the final byte off afterwards.
std::string JoinLines(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Replaces the whole file. Binary mode keeps "\n" one byte on every platform, which the hashes
// depend on. The stream is a temporary and closes at the end of the statement, so a read right
// after sees all of the text. It creates no folders, so an append has to have made them first.
void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

HistoryRecord Backup() {
  HistoryRecord record = NewHistoryRecord(kHistoryBackup, std::chrono::system_clock::now());
  record.port = "/dev/ttyUSB0";
  record.deviceNumber = "00A1B2C3D4";
  record.firmwareVersion = 262;
  record.modules = {ModuleCopyOf(1, "Config", Bytes("config bytes")), ModuleCopyOf(2, "Z\u00e4hler", Bytes("12345"))};
  record.localFolder = "bak/FK1/2026.12.15_10.42";
  record.serverLog = "00A1B2C3D4/logit/2026.12.15_10.42.txt";
  record.serverBackupFolder = "00A1B2C3D4/2026.12.15_10.42";
  record.outcome = std::string(kHistoryCompleted);
  return record;
}

// The middle record of the three. One image is written and one is not, and the run failed, so a
// reader that mixed up the images or fell back to default values would show.
HistoryRecord Update() {
  HistoryRecord record = NewHistoryRecord(kHistoryUpdate, std::chrono::system_clock::now());
  record.port = "/dev/ttyUSB0";
  record.deviceNumber = "00A1B2C3D4";
  record.firmwareVersion = 262;
  record.images = {ImageWriteOf("01_boot.bin", Bytes("boot image"), 1, true),
                   ImageWriteOf("02_main.bin", Bytes("main image"), 3, false)};
  record.outcome = std::string(kHistoryFailed);
  record.exitStatus = 1;
  return record;
}

// A write whose identification failed: no device number, no firmware.
HistoryRecord UnidentifiedWrite() {
  HistoryRecord record = NewHistoryRecord(kHistoryWrite, std::chrono::system_clock::now());
  record.port = "/dev/ttyUSB1";
  record.outcome = std::string(kHistoryFailed);
  record.exitStatus = 1;
  // Set although the check did not succeed, so that reading back can tell a failed check from a
  // record that holds no check.
  record.verification = WriteCheck{false, ""};
  return record;
}

// Each test works on a scratch folder of its own, which starts without the history file. Tests
// that need a filled history call AppendThree first and then edit the raw text of the file.
class ServiceHistory : public ::testing::Test {
 protected:
  // Three records in a history whose folders do not exist yet.
  void AppendThree() {
    // The order fixes what the tests find on each line: the backup on 1, the failed update on 2,
    // the unidentified write on 3. The loop variable is a copy, because the elements of the list
    // are const and could not be moved from.
    for (HistoryRecord record : {Backup(), Update(), UnidentifiedWrite()}) {
      ASSERT_TRUE(AppendHistory(m_file, std::move(record)).has_value());
    }
  }
  Lines StoredLines() { return SplitLines(ReadWholeFile(m_file)); }

  ScratchFolder m_scratch{"fk-history", ScratchKept::kWhenTheTestFailed};
  // Built from m_scratch, so it has to be declared after it: members are initialized in the order
  // of their declaration.
  const fs::path m_file = m_scratch.Path() / "data" / "ferrowick" / "history.jsonl";
};

TEST(Sha256Hex, KnownAnswers) {
  EXPECT_EQ(Sha256Hex(Bytes("")), kHistoryFirstPrevious);
  EXPECT_EQ(Sha256Hex(Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ServiceHistory, ThreeRecordsReadBackInOrderAndChainOverTheExactBytes) {
  AppendThree();
  const Lines lines = StoredLines();
  ASSERT_EQ(lines.size(), 3u);
  // The file is read once more as a whole because splitting it drops the final line end, which is
  // checked next.
  const std::string text = ReadWholeFile(m_file);
  EXPECT_EQ(text.back(), '\n');
  // Each "previous" is the hash of the line before, byte for byte.
  auto previousOf = [](const std::string& line) { return nlohmann::json::parse(line).at("previous").get<std::string>(); };
  EXPECT_EQ(previousOf(lines[0]), kHistoryFirstPrevious);
  // The lines come without their "\n", so the line end itself is not part of what is hashed.
  EXPECT_EQ(previousOf(lines[1]), Sha256Hex(Bytes(lines[0])));
  EXPECT_EQ(previousOf(lines[2]), Sha256Hex(Bytes(lines[1])));

  auto entries = ReadHistory(m_file);
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].line, 1u);
  EXPECT_EQ((*entries)[2].line, 3u);
  // The entry carries the stored text itself and not a fresh dump of the parsed record.
  EXPECT_EQ((*entries)[1].json, lines[1]);

  const HistoryRecord& backup = (*entries)[0].record;
  EXPECT_EQ(backup.operation, "backup");
  EXPECT_EQ(backup.deviceNumber, "00A1B2C3D4");
  EXPECT_EQ(backup.firmwareVersion, 262);
  ASSERT_EQ(backup.modules.size(), 2u);
  EXPECT_EQ(backup.modules[1].index, 2);
  EXPECT_EQ(backup.modules[1].name, "Z\u00e4hler");
  EXPECT_EQ(backup.modules[1].bytes, 5u);
  EXPECT_EQ(backup.modules[1].sha256, Sha256Hex(Bytes("12345")));
  EXPECT_EQ(backup.serverBackupFolder, "00A1B2C3D4/2026.12.15_10.42");
  // Backup() does not set the build, the computer or the user; they come from NewHistoryRecord.
  EXPECT_EQ(backup.programBuild, kProgramBuild);
  EXPECT_FALSE(backup.computer.empty());
  EXPECT_FALSE(backup.user.empty());

  const HistoryRecord& update = (*entries)[1].record;
  ASSERT_EQ(update.images.size(), 2u);
  EXPECT_EQ(update.images[1].name, "02_main.bin");
  EXPECT_EQ(update.images[1].attempts, 3);
  EXPECT_FALSE(update.images[1].written);
  EXPECT_EQ(update.images[0].sha256, Sha256Hex(Bytes("boot image")));
  EXPECT_EQ(update.outcome, "failed");
  EXPECT_EQ(update.exitStatus, 1);

  const HistoryRecord& write = (*entries)[2].record;
  // Absent values must come back absent, not as an empty text or a zero.
  EXPECT_FALSE(write.deviceNumber.has_value());
  EXPECT_FALSE(write.firmwareVersion.has_value());
  ASSERT_TRUE(write.verification.has_value());
  EXPECT_FALSE(write.verification->verified);
  // A failed identification stores no device keys at all, rather than
  // empty ones a script could take for a device.
  EXPECT_FALSE(nlohmann::json::parse(lines[2]).contains("device"));

  const HistoryCheck check = VerifyHistory(m_file);
  EXPECT_TRUE(check.Intact());
  EXPECT_EQ(check.records, 3u);
}

// Stored lines are kept for years and hashed by the line after them: the
// keys and values a record is written with are pinned as text, so that a
// change to how the report's facts are written cannot slip into the file
// unnoticed. Only a dropped file's local source joins what older lines hold.
TEST(HistoryLine, ARecordIsWrittenWithTheKeysAndValuesOfItsFacts) {
  // Gives fixed values to what NewHistoryRecord would take from the clock, the machine and the
  // build. The expected text then stays the same wherever and whenever the test runs.
  const auto fixed = [](std::string_view operation) {
    HistoryRecord record;
    record.timeUtc = "2026-12-15T09:42:07Z";
    record.timeLocal = "2026-12-15T10:42:07+01:00";
    record.computer = "bench-3";
    record.user = "anna";
    record.programVersion = "3.10";
    record.programBuild = 1410;
    record.operation = std::string(operation);
    record.port = "/dev/ttyUSB0";
    record.deviceNumber = "00A1B2C3D4";
    record.firmwareVersion = 262;
    record.outcome = std::string(kHistoryCompleted);
    return record;
  };
  HistoryRecord write = fixed(kHistoryWrite);
  write.images = {{"4.eep", 70, 1, true, "Z\u00e4hler.e2p", "cd"}};
  write.verification = WriteCheck{true, "read-back"};
  HistoryRecord backup = fixed(kHistoryBackup);
  backup.modules = {{1, "Config", 64, "aa"}};
  backup.localFolder = "/bak/FK1/2026.12.15_10.42";
  backup.serverLog = "00A1B2C3D4/logit/2026.12.15_10.42.txt";
  backup.serverBackupFolder = "00A1B2C3D4/2026.12.15_10.42";
  HistoryRecord update = fixed(kHistoryUpdate);
  update.images = {{"01_boot.bin", 4122, 3, false, {}, "ab"}};
  update.outcome = std::string(kHistoryFailed);
  update.exitStatus = 1;
  HistoryRecord refused = fixed(kHistoryWrite);
  // Only this record changes the flag, and only its line holds the "portOpened" key. The other
  // three lines show that the default value is not written.
  refused.portOpened = false;
  refused.deviceNumber.reset();
  refused.firmwareVersion.reset();
  refused.verification = WriteCheck{false, "read-back"};

  // The part of the line shared by three of the cases. Keys are written in alphabetical order, so
  // everything from "program" to "user" stands in one piece after "port" and before
  // "verification". The backup spells this part out itself, because its server paths are not
  // empty.
  const std::string common =
      R"("program":{"build":1410,"version":"3.10"},)"
      R"("serverBackupFolder":"","serverLog":"","timeLocal":"2026-12-15T10:42:07+01:00","timeUtc":"2026-12-15T09:42:07Z",)"
      R"("user":"anna")";
  struct Case {
    std::string_view what;
    // A reference, so the records built above must live as long as the table.
    const HistoryRecord& record;
    std::string expected;
  };
  const Case cases[] = {
      {"dropped-file write", write,
       R"({"computer":"bench-3","device":"00A1B2C3D4","exit":0,"firmware":262,)"
       R"("images":[{"attempts":1,"bytes":70,"name":"4.eep","sha256":"cd","source":"Zähler.e2p","written":true}],)"
       R"("localFolder":"","modules":[],"operation":"write","outcome":"completed","port":"/dev/ttyUSB0",)" +
           common + R"(,"verification":{"method":"read-back","verified":true}})"},
      {"backup", backup,
       R"({"computer":"bench-3","device":"00A1B2C3D4","exit":0,"firmware":262,"images":[],)"
       R"("localFolder":"/bak/FK1/2026.12.15_10.42","modules":[{"bytes":64,"index":1,"name":"Config","sha256":"aa"}],)"
       R"("operation":"backup","outcome":"completed","port":"/dev/ttyUSB0",)"
       R"("program":{"build":1410,"version":"3.10"},"serverBackupFolder":"00A1B2C3D4/2026.12.15_10.42",)"
       R"("serverLog":"00A1B2C3D4/logit/2026.12.15_10.42.txt","timeLocal":"2026-12-15T10:42:07+01:00",)"
       R"("timeUtc":"2026-12-15T09:42:07Z","user":"anna"})"},
      // A firmware image has no local source: the key stays out.
      {"update", update,
       R"({"computer":"bench-3","device":"00A1B2C3D4","exit":1,"firmware":262,)"
       R"("images":[{"attempts":3,"bytes":4122,"name":"01_boot.bin","sha256":"ab","written":false}],)"
       R"("localFolder":"","modules":[],"operation":"update","outcome":"failed","port":"/dev/ttyUSB0",)" +
           common + "}"},
      {"write refused before the port opened", refused,
       R"({"computer":"bench-3","exit":0,"images":[],"localFolder":"","modules":[],"operation":"write",)"
       R"("outcome":"completed","port":"/dev/ttyUSB0","portOpened":false,)" +
           common + R"(,"verification":{"method":"read-back","verified":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    // This form has no "previous" key, so the expected text does not depend on where in a file the
    // record would stand.
    const std::string line = UnchainedHistoryLine(c.record);
    EXPECT_EQ(line, c.expected);
    // What is written reads back as the same line.
    ScratchFolder scratch{"fk-history-line", ScratchKept::kWhenTheTestFailed};
    // A new folder for each case makes the record the only one in its file.
    ASSERT_TRUE(AppendHistory(scratch.Path() / "history.jsonl", c.record).has_value());
    auto entries = ReadHistory(scratch.Path() / "history.jsonl");
    ASSERT_TRUE(entries.has_value() && entries->size() == 1u);
    // The record that was read is written out again and compared as text, which covers each key of
    // the line without naming its fields one by one.
    EXPECT_EQ(UnchainedHistoryLine(entries->front().record), line);
  }
}

TEST_F(ServiceHistory, TamperingBreaksTheChainAtTheFirstChangedPlace) {
  AppendThree();
  const Lines good = StoredLines();
  // A fault is named at the line where it shows, which may be the one after the edit. An edited
  // line still carries the right hash of its predecessor; it is the next line whose "previous" no
  // longer fits.
  struct Case {
    const char* name;
    std::function<std::string(Lines)> tamper;
    HistoryFault fault;
    std::size_t firstBrokenLine;
  };
  const std::vector<Case> cases = {
      {"a field of line 2 changed",
       [](Lines lines) {
         const auto at = lines[1].find("\"failed\"");
         lines[1].replace(at, 8, "\"completed\"");
         return JoinLines(lines);
       },
       HistoryFault::kChainBroken, 3},
      {"one space added to line 1, the same JSON",
       [](Lines lines) {
         // The parsed values stay equal and only the bytes differ, so a hash taken over re-written
         // JSON would miss this change.
         lines[0].replace(lines[0].find(':'), 1, ": ");
         return JoinLines(lines);
       },
       HistoryFault::kChainBroken, 2},
      {"line 1 ends in CR LF",
       [](Lines lines) {
         lines[0] += "\r";
         return JoinLines(lines);
       },
       HistoryFault::kChainBroken, 2},
      {"line 2 removed", [](Lines lines) { return JoinLines({lines[0], lines[2]}); }, HistoryFault::kChainBroken, 2},
      {"line 1 removed", [](Lines lines) { return JoinLines({lines[1], lines[2]}); }, HistoryFault::kChainBroken, 1},
      {"lines 2 and 3 swapped", [](Lines lines) { return JoinLines({lines[0], lines[2], lines[1]}); },
       HistoryFault::kChainBroken, 2},
      {"a half line at the end",
       [](Lines lines) { return JoinLines(lines) + lines[2].substr(0, 40); }, HistoryFault::kUnfinishedLine, 4},
      {"line 2 is no JSON",
       [](Lines lines) {
         // Text that cannot be parsed is reported at its own line, before the broken hash in the
         // line after it can show.
         lines[1] = "no record";
         return JoinLines(lines);
       },
       HistoryFault::kNotJson, 2},
      {"an empty line after line 1", [](Lines lines) { return JoinLines({lines[0], "", lines[1], lines[2]}); },
       HistoryFault::kNotJson, 2},
      {"line 3 is JSON but no object",
       [](Lines lines) {
         // Valid JSON is not enough: a line that is no object is reported in the same way as one
         // that does not parse.
         lines[2] = "[1,2,3]";
         return JoinLines(lines);
       },
       HistoryFault::kNotJson, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(m_file, c.tamper(good));
    const HistoryCheck check = VerifyHistory(m_file);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.firstBrokenLine, c.firstBrokenLine);
    EXPECT_EQ(check.records, c.firstBrokenLine - 1);
  }
}

TEST_F(ServiceHistory, AnAppendCutsAHalfLineAKilledRunLeft) {
  AppendThree();
  const std::string whole = ReadWholeFile(m_file);
  const Lines good = SplitLines(whole);
  struct Case {
    const char* name;
    std::string before;  // the file as the killed run left it
  };
  const std::vector<Case> cases = {
      {"half a record after three", whole + good[2].substr(0, 50)},
      {"a line of zeros, as a power loss leaves it", whole + std::string(37, '\0')},
      {"half a record alone", good[0].substr(0, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(m_file, c.before);
    ASSERT_TRUE(AppendHistory(m_file, Backup()).has_value());
    // Everything up to and including the last line end. With no line end in the file, rfind gives
    // npos, and adding 1 wraps it to 0, so nothing is kept and the new record stands alone.
    const std::string kept = c.before.substr(0, c.before.rfind('\n') + 1);
    const std::string after = ReadWholeFile(m_file);
    // What was whole stays byte for byte; the half line is gone.
    EXPECT_EQ(after.substr(0, kept.size()), kept);
    // One line more than was kept: 4 in the first two cases and 1 in the last.
    EXPECT_EQ(SplitLines(after).size(), SplitLines(kept).size() + 1);
    const HistoryCheck check = VerifyHistory(m_file);
    EXPECT_TRUE(check.Intact()) << "first broken line " << check.firstBrokenLine;
  }
}

TEST_F(ServiceHistory, AWholeRecordMissingOnlyItsLineEndIsKept) {
  AppendThree();
  std::string text = ReadWholeFile(m_file);
  text.pop_back();
  WriteText(m_file, text);
  // A last line that is a whole record counts as intact without its line end; only an unparsable
  // rest is an unfinished line.
  EXPECT_TRUE(VerifyHistory(m_file).Intact());

  ASSERT_TRUE(AppendHistory(m_file, Update()).has_value());
  // The append supplies the missing line end before its own record. Without it the two records
  // would run together into one line.
  EXPECT_EQ(ReadWholeFile(m_file).substr(0, text.size() + 1), text + "\n");
  const HistoryCheck check = VerifyHistory(m_file);
  EXPECT_TRUE(check.Intact());
  EXPECT_EQ(check.records, 4u);
}

// A line longer than any record (16 MiB) is damaged: --verify names it, the
// listing passes over it, and it stops no record after it, whether it
// ends with its line end or is the last line without one.
TEST_F(ServiceHistory, ALineLongerThanAnyRecordIsReportedAndBlocksNothing) {
  // One byte over the limit: 16,777,217 characters.
  const std::string huge(16u * 1024u * 1024u + 1u, 'x');
  for (const bool lineEnd : {true, false}) {
    SCOPED_TRACE(lineEnd ? "with its line end" : "last, without its line end");
    // The second round must start again from a single record. In the first round there is no file
    // yet, and remove then does nothing.
    fs::remove(m_file);
    ASSERT_TRUE(AppendHistory(m_file, Backup()).has_value());
    const std::string first = ReadWholeFile(m_file);
    WriteText(m_file, first + huge + (lineEnd ? "\n" : ""));

    auto appended = AppendHistory(m_file, Update());
    ASSERT_TRUE(appended.has_value()) << appended.error().message;
    const std::string after = ReadWholeFile(m_file);
    // The same result is expected in both rounds. The unended line is completed and not cut off,
    // although it is no record.
    EXPECT_EQ(after.substr(0, first.size() + huge.size() + 1), first + huge + "\n");
    // AppendHistory returns the line it stored. The new record chains to the hash of the whole
    // oversized line, so the break does not spread to the records after it.
    EXPECT_EQ(nlohmann::json::parse(*appended).value("previous", ""), Sha256Hex(Bytes(huge)));

    const HistoryCheck check = VerifyHistory(m_file);
    EXPECT_EQ(check.fault, HistoryFault::kLineTooLong);
    EXPECT_EQ(check.firstBrokenLine, 2u);
    auto entries = ReadHistory(m_file);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    // The line passed over still counts in the numbering, so an entry's number matches its place
    // in the file.
    EXPECT_EQ((*entries)[1].line, 3u);
    EXPECT_EQ((*entries)[1].record.operation, kHistoryUpdate);
  }
}

// A line end lost on a line that was edited, or that follows an edited
// line, is still a record: it gets its line end, and the break stays.
TEST_F(ServiceHistory, AnUnendedLastLineThatParsesIsNeverCut) {
  AppendThree();
  Lines lines = StoredLines();
  lines[1].replace(lines[1].find("\"failed\""), 8, "\"completed\"");
  std::string text = JoinLines(lines);
  text.pop_back();
  WriteText(m_file, text);
  ASSERT_TRUE(AppendHistory(m_file, Backup()).has_value());
  EXPECT_EQ(ReadWholeFile(m_file).substr(0, text.size() + 1), text + "\n");
  const HistoryCheck check = VerifyHistory(m_file);
  EXPECT_EQ(check.fault, HistoryFault::kChainBroken);
  EXPECT_EQ(check.firstBrokenLine, 3u);
  // Three lines as they were and the new one: the append neither dropped the last line nor joined
  // it to its own.
  EXPECT_EQ(StoredLines().size(), 4u);
}

TEST_F(ServiceHistory, ReadingPassesOverLinesThatHoldNoRecord) {
  AppendThree();
  Lines lines = StoredLines();
  // Parses as an object, but the firmware is a text where a number belongs, so no record can be
  // made of it.
  lines[1] = "{\"previous\": \"x\", \"firmware\": \"zweihundert\"}";
  // The file now has four lines, of which the first and the last hold records. The last one's
  // "previous" fits nothing here, and it is listed all the same: reading does not check the chain.
  WriteText(m_file, JoinLines({lines[0], "broken", lines[1], lines[2]}));
  auto entries = ReadHistory(m_file);
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].line, 1u);
  EXPECT_EQ((*entries)[1].line, 4u);
}

TEST_F(ServiceHistory, MissingIsEmptyAndAFolderIsUnreadable) {
  auto missing = ReadHistory(m_file);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
  EXPECT_TRUE(VerifyHistory(m_file).Intact());
  EXPECT_EQ(VerifyHistory(m_file).records, 0u);

  // Makes a folder at the path of the history file itself, so the path exists but cannot be read
  // as a file.
  fs::create_directories(m_file);
  EXPECT_FALSE(ReadHistory(m_file).has_value());
  const HistoryCheck folder = VerifyHistory(m_file);
  EXPECT_EQ(folder.fault, HistoryFault::kUnreadable);
  EXPECT_NE(folder.reason.find(m_file.string()), std::string::npos) << folder.reason;
  EXPECT_FALSE(AppendHistory(m_file, Backup()).has_value());
}

// Two runs on one PC may end at the same moment; each must chain to the
// line the other wrote, so appends wait for one another.
TEST_F(ServiceHistory, AppendsAtTheSameTimeKeepTheChain) {
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // Neither the file nor its folder exists when the writers start, so the first appends also
    // compete to create them.
    writers.emplace_back([this] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(AppendHistory(m_file, Update()).has_value());
    });
  }
  // All writers must have ended before the check, or it could read the file in the middle of an
  // append.
  for (std::thread& writer : writers) writer.join();
  const HistoryCheck check = VerifyHistory(m_file);
  EXPECT_TRUE(check.Intact()) << "first broken line " << check.firstBrokenLine;
  // 4 writers with 25 records each make 100. The count is needed beside the chain, because a chain
  // can be whole and still lack records.
  EXPECT_EQ(check.records, static_cast<std::size_t>(kWriters * kEach));
}

TEST(NewHistoryRecord, TimesInUtcAndLocalWithTheOffset) {
  // 2026-12-15 09:42:07 UTC and 2026-07-01 09:42:07 UTC.
  const auto winter = std::chrono::sys_seconds(std::chrono::seconds(1797327727));
  const auto summer = std::chrono::sys_seconds(std::chrono::seconds(1782898927));
  struct Case {
    const char* zone;
    std::chrono::sys_seconds moment;
    const char* utc;
    const char* local;
  };
  // In these POSIX zone texts the sign is turned round: "CET-1" lies one hour east of UTC and is
  // written as +01:00, while "EST5" lies five hours west and gives -05:00. The zone with the half
  // hour checks the minutes of the offset, and the same CET zone in July gives +02:00.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "2026-12-15T09:42:07Z", "2026-12-15T10:42:07+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2026-07-01T09:42:07Z", "2026-07-01T11:42:07+02:00"},
      {"EST5EDT,M3.2.0,M11.1.0", winter, "2026-12-15T09:42:07Z", "2026-12-15T04:42:07-05:00"},
      {"IST-5:30", winter, "2026-12-15T09:42:07Z", "2026-12-15T15:12:07+05:30"},
      {"UTC0", winter, "2026-12-15T09:42:07Z", "2026-12-15T09:42:07+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // Has to be in place before the record is made, since NewHistoryRecord works out the local
    // time from the zone then in force.
    ScopedTimeZone zone(c.zone);
    const HistoryRecord record = NewHistoryRecord(kHistorySelfUpdate, c.moment);
    EXPECT_EQ(record.timeUtc, c.utc);
    EXPECT_EQ(record.timeLocal, c.local);
    EXPECT_EQ(record.operation, "self-update");
  }
}

}  // namespace
}  // namespace fw::test
