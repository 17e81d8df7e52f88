// The append-only file under the service history, on real files in a folder
// with an umlaut; it runs under Wine too, where the Windows calls do the work.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/append_file.h"
#include "core/text.h"
#include "tests/support/files.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class AppendFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(m_folder); }

  ScratchFolder m_scratch{"fk-append"};
  const fs::path m_folder = m_scratch.Path() / PathFromUtf8("B\u00e4ckerei");
  const fs::path m_file = m_folder / "history.jsonl";
};

TEST_F(AppendFileTest, AppendsReadsAndCutsAtTheEnd) {
  {
    auto file = AppendFile::Open(m_file);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ(file->Size().value(), 0u);
    ASSERT_TRUE(file->Append(Bytes("abc\n")).has_value());
    ASSERT_TRUE(file->Append(Bytes("de")).has_value());
    EXPECT_EQ(file->Size().value(), 6u);
    EXPECT_EQ(file->ReadAt(2, 10).value(), "c\nde");
    EXPECT_EQ(file->ReadAt(6, 4).value(), "");
    ASSERT_TRUE(file->Truncate(4).has_value());
    EXPECT_EQ(file->Size().value(), 4u);
    // After a cut, the next append goes to the new end, not the old one.
    ASSERT_TRUE(file->Append(Bytes("f")).has_value());
  }
  // Opened again, the file keeps what it holds and grows at its end.
  auto again = AppendFile::Open(m_file);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  ASSERT_TRUE(again->Append(Bytes("g\n")).has_value());
  EXPECT_EQ(ReadWholeFile(m_file), "abc\nfg\n");
}

TEST_F(AppendFileTest, AMissingFolderIsNotFound) {
  auto file = AppendFile::Open(m_folder / "nowhere" / "history.jsonl");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, ErrorCode::kNotFound);
  EXPECT_NE(file.error().message.find("nowhere"), std::string::npos) << file.error().message;
}

// A second opener waits until the first has closed the file, so what the
// first appends comes before anything the second does.
TEST_F(AppendFileTest, ASecondOpenerWaitsForTheFirst) {
  auto opened = AppendFile::Open(m_file);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::optional<AppendFile> first(std::move(*opened));
  std::atomic<bool> started = false;
  std::thread second([&] {
    started = true;
    auto file = AppendFile::Open(m_file);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    // It sees the first opener's bytes once it holds the file.
    EXPECT_EQ(file->Size().value(), 6u);
    EXPECT_TRUE(file->Append(Bytes("second")).has_value());
  });
  while (!started) std::this_thread::yield();
  // A chance for a second opener that did not wait to get ahead; the
  // outcome is checked by the bytes, not by the clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(first->Append(Bytes("first\n")).has_value());
  first.reset();
  second.join();
  EXPECT_EQ(ReadWholeFile(m_file), "first\nsecond");
}

}  // namespace
}  // namespace fw::test
