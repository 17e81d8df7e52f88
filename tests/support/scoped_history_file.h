#pragma once

#include <stdlib.h>

#include <filesystem>

namespace fw::test {

// Names the service history file for the programs a test starts, for as long
// as it lives: their records go to the test's own file, where the test can
// read them, and not into the history that the tests running beside it share.
class ScopedHistoryFile {
 public:
  explicit ScopedHistoryFile(const std::filesystem::path& file) : m_file(file) {
    ::setenv("FERROWICK_HISTORY", m_file.c_str(), 1);
  }
  ~ScopedHistoryFile() { ::unsetenv("FERROWICK_HISTORY"); }
  ScopedHistoryFile(const ScopedHistoryFile&) = delete;
  ScopedHistoryFile& operator=(const ScopedHistoryFile&) = delete;

  const std::filesystem::path& Path() const { return m_file; }

 private:
  std::filesystem::path m_file;
};

}  // namespace fw::test
