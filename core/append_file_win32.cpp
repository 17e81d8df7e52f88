#include <windows.h>

#include <algorithm>

#include "core/append_file.h"
#include "core/messages.h"
#include "core/win32_error.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

Error FileError(ErrorCode code, std::string_view step, const fs::path& path, DWORD error) {
  return Error{code, messages::FileStep(step, path.string()) + ": " + messages::SystemReason(ErrnoForWin32Error(error))};
}

// Windows byte-range locks are mandatory: a lock on the lines themselves
// would make another program's read of the history fail. One byte far
// beyond any real end serves as the lock, as flock() does on POSIX.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED LockPlace() {
  OVERLAPPED place{};
  place.OffsetHigh = kLockOffsetHigh;
  return place;
}

}  // namespace

struct AppendFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  fs::path path;
  ~Handle() {
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED place = LockPlace();
    ::UnlockFileEx(file, 0, 1, 0, &place);
    ::CloseHandle(file);
  }
};

Result<AppendFile> AppendFile::Open(const fs::path& file) {
  // Others may read meanwhile; writers wait for the lock below. The file
  // takes the folder's inherited access, under the profile the user's own.
  HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool missingFolder = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND;
    return Fail(FileError(missingFolder ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::kStepOpen, file, error));
  }
  std::unique_ptr<Handle> handle(new Handle{opened, file});
  OVERLAPPED place = LockPlace();
  if (!::LockFileEx(opened, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle->file);
    handle->file = INVALID_HANDLE_VALUE;
    return Fail(FileError(ErrorCode::kIoError, messages::kStepLock, file, error));
  }
  return AppendFile(std::move(handle));
}

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<std::uint64_t> AppendFile::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(m_handle->file, &size)) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepRead, m_handle->path, ::GetLastError()));
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::string> AppendFile::ReadAt(std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>((offset + got) & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD chunk = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - got, 1U << 30));
    if (!::ReadFile(m_handle->file, bytes.data() + got, wanted, &chunk, &place)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return Fail(FileError(ErrorCode::kIoError, messages::kStepRead, m_handle->path, error));
    }
    if (chunk == 0) break;
    got += chunk;
  }
  bytes.resize(got);
  return bytes;
}

Result<void> AppendFile::Truncate(std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(m_handle->file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(m_handle->file)) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepTruncate, m_handle->path, ::GetLastError()));
  }
  if (!::FlushFileBuffers(m_handle->file)) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepFlush, m_handle->path, ::GetLastError()));
  }
  return {};
}

Result<void> AppendFile::Append(std::span<const std::uint8_t> bytes, Flush flush) {
  // The lock keeps other appenders out, so the end found here stays the end.
  LARGE_INTEGER none{};
  if (!::SetFilePointerEx(m_handle->file, none, nullptr, FILE_END)) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepWrite, m_handle->path, ::GetLastError()));
  }
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(m_handle->file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return Fail(FileError(ErrorCode::kIoError, messages::kStepWrite, m_handle->path, ::GetLastError()));
    }
    bytes = bytes.subspan(written);
  }
  // Written through WriteFile, the bytes are the system's: a kill of this
  // process no longer loses them.
  if (flush == Flush::kToSystem) return {};
  return FlushToDisk();
}

Result<void> AppendFile::FlushToDisk() {
  if (!::FlushFileBuffers(m_handle->file)) {
    return Fail(FileError(ErrorCode::kIoError, messages::kStepFlush, m_handle->path, ::GetLastError()));
  }
  return {};
}

}  // namespace fw
