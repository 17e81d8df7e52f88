#include <windows.h>

#include <string>

#include "core/messages.h"
#include "core/win32_error.h"
#include "operations/dropped_file.h"

namespace fw {
namespace {

// FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch is this many seconds later.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

std::chrono::sys_seconds UnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(ticks / 10000000) - kSecondsFrom1601To1970));
}

Error SystemError(const std::filesystem::path& path, DWORD error) {
  return Error{ErrorCode::kIoError, path.string() + ": " + messages::SystemReason(ErrnoForWin32Error(error))};
}

}  // namespace

Result<DroppedFile> ReadDroppedFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer) {
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; without it, it is "access denied".
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(ErrorCode::kIoError, path.string() + ": " + std::string(messages::kNotARegularFile));
  }
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(SystemError(path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
    ::CloseHandle(handle);
    return Fail(ErrorCode::kIoError, path.string() + ": " + std::string(messages::kNotARegularFile));
  }
  DroppedFile file;
  file.lastWrite = UnixSeconds(info.ftLastWriteTime);
  file.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (!file.Fits(buffer)) {
    ::CloseHandle(handle);
    return file;
  }
  std::size_t got = 0;
  for (;;) {
    DWORD chunk = 0;
    if (!::ReadFile(handle, buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &chunk, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      return Fail(SystemError(path, error));
    }
    got += chunk;
    if (chunk == 0 || got == buffer.size()) break;
  }
  ::CloseHandle(handle);
  file.size = got;
  return file;
}

}  // namespace fw
