/*
 * Gives tests scratch folders of their own and reads files and folder listings back for
 * comparison. A ScratchFolder claims a random name when constructed and deletes the whole tree
 * when destroyed, unless it was told to stay after a failure and the running test has failed.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace fw::test {
namespace {

// The running test's name, or nothing outside a test (a suite's set-up).
std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return {};
  std::string name = info->name();
  // Parameterised tests are named "Case/3"; a name stays one path element.
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

std::string RandomPart() {
  // Seeded once per process; later calls draw on from the same generator, giving 12 hex digits, or
  // 48 random bits, each time.
  static std::mt19937_64 generator{std::random_device{}()};
  constexpr char kDigits[] = "0123456789abcdef";
  std::string part(12, '0');
  for (char& digit : part) digit = kDigits[generator() % 16];
  return part;
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view prefix, ScratchKept kept) : m_kept(kept) {
  const std::string testName = CurrentTestName();
  std::string stem(prefix);
  if (!testName.empty()) stem += "-" + testName;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory() reports whether it made the folder, so a name that
  // is taken is never shared; another random part is tried instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / (stem + "-" + RandomPart());
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      // Private like mkdtemp's folders: tests keep passwords in theirs.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      m_path = std::move(candidate);
      return;
    }
    // A folder that already exists gives false without an error and leads to another try. A set
    // error, such as a missing base folder, would only repeat, so it ends the search.
    if (error) throw std::runtime_error("scratch folder " + candidate.string() + ": " + error.message());
  }
  throw std::runtime_error("scratch folder: no free name under " + base.string());
}

ScratchFolder::~ScratchFolder() {
  // HasFailure() asks about the running test, so the folder has to be destroyed while that test
  // still runs.
  if (m_kept == ScratchKept::kWhenTheTestFailed && ::testing::Test::HasFailure()) {
    std::cerr << "kept for inspection: " << m_path.string() << "\n";
    return;
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file) {
  const std::string bytes = ReadWholeFile(file);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::filesystem::path> SubFolders(const std::filesystem::path& parent) {
  std::vector<std::filesystem::path> folders;
  // A missing parent gives an empty list here, whereas FileNames() lets the iterator throw.
  if (!std::filesystem::is_directory(parent)) return folders;
  for (const auto& entry : std::filesystem::directory_iterator(parent)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting lets tests compare by position.
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::set<std::string> FileNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace fw::test
