#include <windows.h>

#include <sddl.h>

#include <random>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/messages.h"
#include "core/win32_error.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

std::string Reason(DWORD error) { return messages::SystemReason(ErrnoForWin32Error(error)); }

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
  bool Close() {
    if (m_handle == INVALID_HANDLE_VALUE) return true;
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
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string unique(kTemporaryUniqueLength, 'x');
  for (char& c : unique) c = kAlphabet[pick(generator)];
  return unique;
}

Result<void> WriteAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return Fail(ErrorCode::kIoError, Reason(::GetLastError()));
    if (written == 0) return Fail(ErrorCode::kIoError, std::string(messages::kShortWrite));
    bytes = bytes.subspan(written);
  }
  return {};
}

fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The first half of every durable write: `bytes` in a new temporary beside
// `path`, flushed and closed. Any failure removes the temporary; the
// messages name `path`, the file the user asked for. Windows has no mode
// bits: the file inherits the folder's access, which under the user's
// profile (%APPDATA%) is the user's own already.
// A security descriptor whose list no longer inherits from the folder and
// lets only the running user, SYSTEM and the Administrators in: the list
// the readable-conf warning's icacls line leaves behind. Under a shared
// folder (a working folder, C:\Ferrowick) the inherited list would let
// every user read the passwords. Null when the user's SID cannot be had;
// the file then takes the folder's list, as any other file does.
struct OwnerOnlyDescriptor {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    wchar_t* sid = nullptr;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
      ::LocalFree(sid);
      if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
        descriptor = nullptr;
      }
    }
    ::CloseHandle(token);
  }
  ~OwnerOnlyDescriptor() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
  OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
};

Result<fs::path> WriteTemporary(const fs::path& path, std::span<const std::uint8_t> bytes,
                                FileReaders readers = FileReaders::kEveryone) {
  // The list is set as the file is created, so the bytes are never readable
  // by others; the move below keeps it.
  OwnerOnlyDescriptor ownerOnly;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, FALSE};
  if (readers == FileReaders::kOwnerOnly) attributes.lpSecurityDescriptor = ownerOnly.descriptor;
  fs::path temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = FolderOf(path) / fs::path(u8".").concat(path.filename().native()).concat(kTemporaryMarker).concat(UniquePart());
    // CREATE_NEW is O_EXCL; no sharing, so nobody reads the bytes half-written.
    created = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool missingFolder = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND;
    return Fail(FileError(missingFolder ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepCreate, path, error));
  }
  FileHandle file(created);
  auto abandon = [&](Error error) {
    file.Close();
    ::DeleteFileW(temporary.c_str());
    return Fail(std::move(error));
  };
  if (auto written = WriteAll(file.Get(), bytes); !written) {
    return abandon(Error{ErrorCode::kIoError, messages::FileStep(messages::kStepWrite, path.string()) + ": " +
                                                  written.error().message});
  }
  if (!::FlushFileBuffers(file.Get())) return abandon(FileError(ErrorCode::kIoError, messages::kStepFlush, path, ::GetLastError()));
  if (!file.Close()) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return Fail(FileError(ErrorCode::kIoError, messages::kStepClose, path, error));
  }
  return temporary;
}

Error MoveError(const fs::path& temporary, const fs::path& path, DWORD error) {
  return Error{ErrorCode::kIoError, messages::FileMove(temporary.string(), path.string()) + ": " + Reason(error)};
}

// FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch is this many seconds later.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

std::chrono::sys_seconds UnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(ticks / 10000000) - kSecondsFrom1601To1970));
}

Error PathError(const fs::path& path, DWORD error) {
  return Error{ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(ErrnoForWin32Error(error))};
}

bool IsFolder(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The rest of an open file, refused once it holds more than maxBytes.
Result<std::string> ReadToEnd(HANDLE handle, std::size_t maxBytes) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    if (bytes.size() > maxBytes) return Fail(ErrorCode::kTooLarge, messages::FileLargerThan(maxBytes));
    DWORD got = 0;
    if (!::ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
      return Fail(ErrorCode::kIoError, messages::SystemReason(ErrnoForWin32Error(::GetLastError())));
    }
    if (got == 0) return bytes;
    bytes.append(chunk, got);
  }
}

}  // namespace

Result<std::string> ReadBoundedFile(const fs::path& file, std::size_t maxBytes) {
  // Others may read and even replace the file meanwhile (an editor saving
  // fk.ini); this program only reads it.
  FileHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: access denied.
    if (IsFolder(file)) return Fail(ErrorCode::kIoError, messages::SystemReason(EISDIR));
    const int number = ErrnoForWin32Error(error);
    return Fail(number == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::SystemReason(number));
  }
  return ReadToEnd(handle.Get(), maxBytes);
}

Result<std::string> ReadRegularFile(const fs::path& file, std::size_t maxBytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself instead of
  // what it points to, so its attributes give it away before any byte is read.
  FileHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (IsFolder(file)) return Fail(ErrorCode::kInvalidArgument, std::string(messages::kNotARegularFile));
    const int number = ErrnoForWin32Error(error);
    return Fail(number == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::SystemReason(number));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(handle.Get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle.Get(), &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return Fail(ErrorCode::kInvalidArgument, std::string(messages::kNotARegularFile));
  }
  return ReadToEnd(handle.Get(), maxBytes);
}

Result<FileSizeAndTime> ReadFileInto(const fs::path& path, std::span<std::uint8_t> buffer) {
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; without it, it is "access denied".
  if (IsFolder(path)) return Fail(ErrorCode::kIoError, path.string() + ": " + std::string(messages::kNotARegularFile));
  FileHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) return Fail(PathError(path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle.Get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle.Get(), &info)) {
    return Fail(ErrorCode::kIoError, path.string() + ": " + std::string(messages::kNotARegularFile));
  }
  FileSizeAndTime facts;
  facts.lastWrite = UnixSeconds(info.ftLastWriteTime);
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (!facts.Fits(buffer)) return facts;
  std::size_t got = 0;
  for (;;) {
    DWORD chunk = 0;
    if (!::ReadFile(handle.Get(), buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &chunk, nullptr)) {
      return Fail(PathError(path, ::GetLastError()));
    }
    got += chunk;
    if (chunk == 0 || got == buffer.size()) break;
  }
  facts.size = got;
  return facts;
}

std::FILE* OpenForReadingBytes(const fs::path& file) { return ::_wfopen(file.c_str(), L"rb"); }

Result<void> WriteNewFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // An existing file is left alone before any work is done for it.
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
  }
  auto temporary = WriteTemporary(path, bytes);
  if (!temporary) return Fail(temporary.error());
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing name, as
  // renameat2's RENAME_NOREPLACE does; MOVEFILE_WRITE_THROUGH returns only
  // once the new name is on the disk, which takes the place of flushing the
  // folder on POSIX.
  if (!::MoveFileExW(temporary->c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary->c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return Fail(ErrorCode::kAlreadyExists, messages::FileExistsKept(path.string()));
    }
    return Fail(MoveError(*temporary, path, error));
  }
  return {};
}

Result<void> MoveFolderDurably(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name is refused;
  // MOVEFILE_WRITE_THROUGH returns once the new name is on the disk.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Fail(MoveError(from, to, ::GetLastError()));
  return {};
}

Result<void> ReplaceFileDurably(const fs::path& path, std::span<const std::uint8_t> bytes, FileReaders readers) {
  auto temporary = WriteTemporary(path, bytes, readers);
  if (!temporary) return Fail(temporary.error());
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING replaces in one step, as rename does.
  if (!::MoveFileExW(temporary->c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary->c_str());
    return Fail(MoveError(*temporary, path, error));
  }
  return {};
}

Result<void> MakePrivateFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = ::GetLastError();
      return Fail(FileError(error == ERROR_PATH_NOT_FOUND ? ErrorCode::kNotFound : ErrorCode::kIoError,
                            messages::kStepCreate, *it, error));
    }
  }
  return {};
}

// The file takes the folder's inherited access when the stream creates it.
void PrepareOwnerOnlyFile(const std::filesystem::path&) {}

}  // namespace fw
