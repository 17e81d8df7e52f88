// The trace's two renderings of one event stream: the readable transcript
// and the recording. What the one masks, the other must not reveal.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/trace.h"
#include "tests/support/files.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// One JSON value is parsed per text line, so the size of the result is also the number of records.
// A file that cannot be opened gives an empty vector, not an exception.
std::vector<nlohmann::json> Lines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) lines.push_back(nlohmann::json::parse(text));  // throws on a broken line
  return lines;
}

class TraceRenderings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the paths of tests running in parallel apart.
    const std::string stem = ::testing::TempDir() + "trace_" + std::to_string(::getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_readable = stem + ".txt";
    m_record = stem + ".jsonl";
  }
  void TearDown() override {
    // Removing a path that does not exist is no error, so a test may leave either file unwritten.
    fs::remove(m_readable);
    fs::remove(m_record);
  }
  fs::path m_readable;
  fs::path m_record;
};

TEST_F(TraceRenderings, OneStreamWrittenReadablyAndAsJsonLines) {
  {
    // The inner scope destroys the log before either file is read back.
    TraceLog trace(m_readable.string(), m_record.string());
    ASSERT_TRUE(trace.IsOpen());
    ASSERT_TRUE(trace.RecordIsOpen());
    const std::array<std::uint8_t, 5> command = {0x30, 0x30, 0x30, 0x30, 0x30};
    trace.Bytes(TraceDirection::kToDevice, command);
    // A read that carries secret bytes at offsets 2 and 3.
    const std::array<std::uint8_t, 5> answer = {0x12, 0x9A, 0xDE, 0xAD, 0x07};
    // The mask starts at offset 2 and covers two bytes: DE AD becomes "** **" in the transcript
    // and "0000" in the record, so both forms still show that five bytes came.
    trace.Bytes(TraceDirection::kFromDevice, answer, TraceSecret{2, 2});
    // The recorded text loses the final CR LF but keeps the inner one, which JSON escapes, so the
    // event stays on one line of the file.
    trace.Text(TraceDirection::kFromServer, "230 ok\r\nforged line\x1b[2J\r\n");
    trace.ServerStep("put 1_Config.bin", false, "Server lehnt ab:\n550");
    trace.Outcome(1);
  }
  const std::string readable = test::ReadWholeFile(m_readable);
  EXPECT_NE(readable.find("host->dev 30 30 30 30 30\n"), std::string::npos) << readable;
  EXPECT_NE(readable.find("dev->host 12 9a ** ** 07\n"), std::string::npos) << readable;
  EXPECT_EQ(readable.find('\x1b'), std::string::npos) << "no terminal control from a server reaches the file";
  EXPECT_NE(readable.find("failed put 1_Config.bin"), std::string::npos) << readable;
  EXPECT_NE(readable.find("exit status 1"), std::string::npos) << readable;

  const auto lines = Lines(m_record);
  // One header line plus five events: two byte transfers, one text, one server step and the
  // outcome.
  ASSERT_EQ(lines.size(), 6u) << test::ReadWholeFile(m_record);
  EXPECT_EQ(lines[0]["format"], "ferrowick-record");
  EXPECT_EQ(lines[0]["version"], 1);
  EXPECT_TRUE(lines[0]["start"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(lines[1]["dir"], "tx");
  EXPECT_EQ(lines[1]["hex"], "3030303030");
  EXPECT_EQ(lines[2]["dir"], "rx");
  EXPECT_EQ(lines[2]["hex"], "129a000007") << "secret bytes are recorded as 00, the others as they came";
  EXPECT_EQ(lines[3]["ftp_rx"], "230 ok\r\nforged line\x1b[2J") << "kept whole, escaped by JSON";
  EXPECT_EQ(lines[4]["ftp"], "put 1_Config.bin");
  EXPECT_EQ(lines[4]["ok"], false);
  EXPECT_EQ(lines[5]["outcome"], "failure");
  EXPECT_EQ(lines[5]["exit"], 1);
  double previous = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GE(lines[i]["t"].get<double>(), previous) << "line " << i;
    previous = lines[i]["t"].get<double>();
  }
  EXPECT_EQ(test::ReadWholeFile(m_record).find("dead"), std::string::npos);
}

TEST_F(TraceRenderings, EitherFormAloneWritesOnlyItsFile) {
  {
    TraceLog recordOnly(std::string(), m_record.string());
    EXPECT_FALSE(recordOnly.IsOpen());
    EXPECT_TRUE(recordOnly.RecordIsOpen());
    recordOnly.Outcome(0);
  }
  EXPECT_FALSE(fs::exists(m_readable));
  EXPECT_EQ(Lines(m_record).back()["outcome"], "success");
  // The record from the first half has to go, or the check below that no record exists would find
  // it.
  fs::remove(m_record);
  {
    TraceLog readableOnly(m_readable.string());
    EXPECT_TRUE(readableOnly.IsOpen());
    EXPECT_FALSE(readableOnly.RecordIsOpen());
    readableOnly.Text(TraceDirection::kNote, "open /dev/pts/3");
  }
  EXPECT_FALSE(fs::exists(m_record));
  // The direction is padded to the width of "host->dev", so the text after it starts in the same
  // column.
  EXPECT_NE(test::ReadWholeFile(m_readable).find("note      open /dev/pts/3"), std::string::npos);
}

}  // namespace
}  // namespace fw
