/*
 * Writes files on Windows so that the final name only ever receives complete contents: the bytes
 * go to a new temporary in the same folder, are flushed and closed, and a write-through move then
 * gives them their name. The two write functions share these steps and differ in the move, which
 * either refuses or replaces an existing file. FileHandle owns the open temporary, and a failure
 * after its creation deletes it by name. Error codes are read before any cleanup call can
 * overwrite them. MakePrivateFolders stands apart and creates a folder together with its missing
 * parents.
 */
#include <windows.h>

#include <random>
#include <vector>

#include "core/durable_file.h"
#include "core/messages.h"
#include "core/win32_error.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Goes through errno numbers because SystemReason takes those, not Win32 codes.
std::string Reason(DWORD error) { return messages::SystemReason(ErrnoForWin32Error(error)); }

// Takes the error as a value, so a caller can save it before closing or deleting anything.
Error FileError(ErrorCode code, std::string_view step, const fs::path& path, DWORD error) {
  return Error{code, messages::FileStep(step, path.string()) + ": " + Reason(error)};
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : m_handle(handle) {}
  ~FileHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return m_handle; }
  // Closes early so that the result can be checked. The handle is forgotten even when closing
  // fails, which keeps the destructor from closing it again. Call it at most once.
  bool Close() {
    const BOOL closed = ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE m_handle;
};

// mkstemp's pattern: six letters and digits, tried anew while the name is taken.
std::string UniquePart() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, hence the - 1: 62 characters give indexes 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string unique(kTemporaryUniqueLength, 'x');
  for (char& c : unique) c = kAlphabet[pick(generator)];
  return unique;
}

// Empty input succeeds without a write. The error holds only the reason; callers add the step and
// the path.
Result<void> WriteAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a 32-bit DWORD, so a plain cast of 4 GiB would become 0. With this cap,
    // 2.5 GiB goes out as 1, 1 and 0.5 GiB when each call writes its whole chunk.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return Fail(ErrorCode::kIoError, Reason(::GetLastError()));
    // Without this check, a call that succeeds but writes nothing would repeat forever.
    if (written == 0) return Fail(ErrorCode::kIoError, std::string(messages::kShortWrite));
    bytes = bytes.subspan(written);
  }
  return {};
}

}  // namespace

Result<void> WriteNewFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // An existing file is left alone before any work is done for it.
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
  }
  // A bare file name such as "fk.ini" has no parent, so its temporary goes to the current folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    // For "fk.ini" this gives a name like ".fk.ini.fwtmp-aB3xY9", the form IsDurableTemporaryName
    // recognises. Change both together.
    temporary = folder / fs::path(u8".").concat(path.filename().native()).concat(kTemporaryMarker).concat(UniquePart());
    // CREATE_NEW is O_EXCL; no sharing, so nobody reads the bytes half-written.
    created = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a taken name is worth another try with new letters; other errors end the loop at once.
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // CREATE_NEW needs no existing file, so "not found" here means the folder. A hundred taken
    // names in a row end as kIoError.
    const bool missingFolder = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND;
    return Fail(FileError(missingFolder ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepCreate, path, error));
  }
  FileHandle file(created);
  // Close the file before calling this: it was opened without sharing, so DeleteFileW would fail
  // while the handle is open.
  auto abandon = [&](Error error) {
    ::DeleteFileW(temporary.c_str());
    return Fail(std::move(error));
  };
  if (auto written = WriteAll(file.Get(), bytes); !written) {
    file.Close();
    return abandon(Error{ErrorCode::kIoError, messages::FileStep(messages::kStepWrite, path.string()) + ": " +
                                                  written.error().message});
  }
  // The contents must be on the disk before the move, or a power loss could leave the final name
  // on incomplete data.
  if (!::FlushFileBuffers(file.Get())) {
    const DWORD error = ::GetLastError();
    file.Close();
    return abandon(FileError(ErrorCode::kIoError, messages::kStepFlush, path, error));
  }
  if (!file.Close()) return abandon(FileError(ErrorCode::kIoError, messages::kStepClose, path, ::GetLastError()));
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing name, as
  // renameat2's RENAME_NOREPLACE does; MOVEFILE_WRITE_THROUGH returns only
  // once the new name is on the disk, which takes the place of flushing the
  // folder on POSIX.
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    // Another process may have created the file since the check at the top; the caller gets the
    // same answer as there.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
    }
    return Fail(Error{ErrorCode::kIoError, messages::FileMove(temporary.string(), path.string()) + ": " + Reason(error)});
  }
  return {};
}

// Does not look for an existing file first, since replacing it is the purpose. Until the move, the
// old file stays untouched under its name.
Result<void> ReplaceFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes, FileReaders /*readers*/) {
  // Windows has no mode bits: the file inherits the folder's access, which
  // under the user's profile (%APPDATA%) is the user's own already.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = folder / fs::path(u8".").concat(path.filename().native()).concat(kTemporaryMarker).concat(UniquePart());
    created = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool missingFolder = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND;
    return Fail(FileError(missingFolder ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepCreate, path, error));
  }
  FileHandle file(created);
  auto abandon = [&](Error error) {
    ::DeleteFileW(temporary.c_str());
    return Fail(std::move(error));
  };
  if (auto written = WriteAll(file.Get(), bytes); !written) {
    file.Close();
    return abandon(Error{ErrorCode::kIoError, messages::FileStep(messages::kStepWrite, path.string()) + ": " +
                                                  written.error().message});
  }
  if (!::FlushFileBuffers(file.Get())) {
    const DWORD error = ::GetLastError();
    // Comes after saving the error, which closing could overwrite, and before the delete, which
    // needs the handle closed.
    file.Close();
    return abandon(FileError(ErrorCode::kIoError, messages::kStepFlush, path, error));
  }
  if (!file.Close()) return abandon(FileError(ErrorCode::kIoError, messages::kStepClose, path, ::GetLastError()));
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING replaces in one step, as rename does.
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return Fail(Error{ErrorCode::kIoError, messages::FileMove(temporary.string(), path.string()) + ": " + Reason(error)});
  }
  return {};
}

Result<void> MakePrivateFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Collects missing folders from the innermost outwards. For "a/b/c" with only "a" present, the
  // list is "a/b/c", "a/b".
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    missing.push_back(at);
    // A root is its own parent, so without this a missing drive would loop forever.
    if (at == at.parent_path()) break;
  }
  // Runs backwards because a parent must exist before its child: "a/b" comes first, then "a/b/c".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that someone else created since the check counts as success.
    if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = ::GetLastError();
      return Fail(FileError(error == ERROR_PATH_NOT_FOUND ? ErrorCode::kNotFound : ErrorCode::kIoError,
                            messages::kStepCreate, *it, error));
    }
  }
  return {};
}

}  // namespace fw
