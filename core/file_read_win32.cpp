/*
 * Reads a file into memory up to a byte limit through the Win32 API. ReadBoundedFile translates
 * Windows errors into errno numbers, so callers get the same kind of reason as on POSIX, and
 * closes the handle after the read loop.
 */
#include <windows.h>

#include "core/file_read.h"
#include "core/messages.h"
#include "core/settings_file.h"
#include "core/win32_error.h"

namespace fw {

Result<std::string> ReadBoundedFile(const std::filesystem::path& file, std::size_t maxBytes) {
  // Others may read and even replace the file meanwhile (an editor saving
  // fk.ini); this program only reads it.
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved first, since GetFileAttributesW can overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: access denied.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Fail(ErrorCode::kIoError, messages::SystemReason(EISDIR));
    }
    const int number = ErrnoForWin32Error(error);
    return Fail(number == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIoError, messages::SystemReason(number));
  }
  std::string bytes;
  char chunk[4096];
  // Each break leaves outcome set, whether the file is too large, a read fails or the end is
  // reached, so one CloseHandle serves all three.
  Result<std::string> outcome;
  for (;;) {
    // Exactly maxBytes still passes; one byte more fails.
    if (bytes.size() > maxBytes) {
      outcome = Fail(ErrorCode::kTooLarge, messages::FileLargerThan(maxBytes));
      break;
    }
    DWORD got = 0;
    if (!::ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
      outcome = Fail(ErrorCode::kIoError, messages::SystemReason(ErrnoForWin32Error(::GetLastError())));
      break;
    }
    if (got == 0) {
      outcome = std::move(bytes);
      break;
    }
    bytes.append(chunk, got);
  }
  ::CloseHandle(handle);
  return outcome;
}

std::FILE* OpenForReadingBytes(const std::filesystem::path& file) { return ::_wfopen(file.c_str(), L"rb"); }

}  // namespace fw
