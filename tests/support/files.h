#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

// Whether a scratch folder outlives a failed test, so its files can be read.
enum class ScratchKept { kNever, kWhenTheTestFailed };

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it by the destructor. The name carries `prefix`, the running
// test's name and a random part, so parallel test programs and the leftovers
// of a killed run never meet. Only its owner may enter it, as with mkdtemp. Portable: the Windows unit tests use it too.
// Throws std::runtime_error when no folder can be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix, ScratchKept kept = ScratchKept::kNever);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
  ScratchKept m_kept;
};

// The folders directly in `parent`, sorted by name; none when `parent` is
// not a folder.
std::vector<std::filesystem::path> SubFolders(const std::filesystem::path& parent);

// The whole content of a file as bytes in a string; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);
// The same as a byte vector.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file);

// The names of the entries directly in `folder`, for comparing a folder's
// content with a list.
std::set<std::string> FileNames(const std::filesystem::path& folder);

}  // namespace fw::test
