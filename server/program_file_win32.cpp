#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "core/messages.h"
#include "core/wide_text.h"
#include "core/win32_error.h"
#include "server/program_file.h"
#include "server/self_update.h"

// The Windows side of the self-update's file handling. A running .exe can
// be renamed but neither overwritten nor deleted, so the replacement renames
// the running program away to OldProgramFile() and moves the new one onto
// the freed name right after; the old file goes at the next start, once the
// process that ran it has ended. docs/windows.md walks through what a crash
// at each instant leaves behind.
namespace fw {
namespace {

// Paths reach the user's texts as UTF-8, whatever the ANSI code page is.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Win32Error(const std::string& doing, DWORD error) {
  return doing + ": " + messages::SystemReasonWin32(error);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() {
    if (Valid()) ::CloseHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_handle; }
  // Closes now, so that a failing close is seen.
  bool Close() {
    const bool closed = ::CloseHandle(m_handle) != 0;
    m_handle = nullptr;
    return closed;
  }

 private:
  HANDLE m_handle;
};

// Two ferrowick processes may share a program folder (the dialog and a
// script). One must not delete the temporary files of the other's
// replacement half-way, so the replacement and the clean-up hold a named
// mutex per program file. Windows releases it when the process ends, however
// it ends.
class ProgramFileLock {
 public:
  explicit ProgramFileLock(const std::filesystem::path& programPath) {
    std::wstring key = programPath.wstring();
    for (wchar_t& character : key) character = static_cast<wchar_t>(::towlower(character));
    const std::wstring name = L"Local\\ferrowick-program-file-" + std::to_wstring(std::hash<std::wstring>{}(key));
    m_mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (m_mutex == nullptr) {
      m_error = ::GetLastError();
      return;
    }
    const DWORD waited = ::WaitForSingleObject(m_mutex, 0);
    // An abandoned mutex belonged to a process that died; it is ours now.
    m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~ProgramFileLock() {
    if (m_held) ::ReleaseMutex(m_mutex);
    if (m_mutex != nullptr) ::CloseHandle(m_mutex);
  }
  ProgramFileLock(const ProgramFileLock&) = delete;
  ProgramFileLock& operator=(const ProgramFileLock&) = delete;

  Result<void> Check(const std::filesystem::path& folder) const {
    if (m_held) return {};
    if (m_mutex == nullptr) return Fail(ErrorCode::kIoError, Win32Error(messages::FileStep(messages::kStepLockFolder, PathText(folder)), m_error));
    return Fail(ErrorCode::kIoError, messages::SelfUpdateFolderBusy(PathText(folder)));
  }

 private:
  HANDLE m_mutex = nullptr;
  DWORD m_error = 0;
  bool m_held = false;
};

Result<void> WriteNewProgramFile(const std::filesystem::path& path, std::span<const std::uint8_t> image) {
  // CREATE_NEW refuses a file (or a link) someone left under the name, so
  // the write cannot be redirected. No sharing while it is written.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = ::GetLastError();
    return Fail(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? ErrorCode::kAlreadyExists : ErrorCode::kIoError,
                Win32Error(messages::FileStep(messages::kStepCreate, PathText(path)), error));
  }
  std::size_t written = 0;
  while (written < image.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(image.size() - written, 1u << 20));
    DWORD count = 0;
    if (!::WriteFile(file.Get(), image.data() + written, chunk, &count, nullptr) || count == 0) {
      const DWORD error = count == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
      return Fail(ErrorCode::kIoError, Win32Error(messages::FileWriteAt(PathText(path), written), error));
    }
    written += count;
  }
  // On the disk before any name moves: a power loss after the moves must
  // not find a program file of zeros.
  if (!::FlushFileBuffers(file.Get())) {
    return Fail(ErrorCode::kIoError, Win32Error(messages::FileStep(messages::kStepFlush, PathText(path)), ::GetLastError()));
  }
  if (!file.Close()) {
    return Fail(ErrorCode::kIoError, Win32Error(messages::FileStep(messages::kStepClose, PathText(path)), ::GetLastError()));
  }
  return {};
}

// One argument as CommandLineToArgvW and the C run-time read it back:
// quoted when it holds a blank, a tab or a quote; backslashes doubled only
// where a quote follows them.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    if (character == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += character;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace

Result<std::filesystem::path> ResolveProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return Fail(ErrorCode::kNotFound,
                  Win32Error(messages::FileStep(messages::kStepRead, "GetModuleFileNameW"), ::GetLastError()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

void RemoveSelfUpdateLeftovers(const std::filesystem::path& programPath) {
  if (programPath.empty()) return;
  const ProgramFileLock lock(programPath);
  if (!lock.Check(programPath.parent_path())) return;
  // The old program cannot be deleted while the process that ran it still
  // ends (or, after a command-line update, still waits for its successor);
  // the next start tries again.
  ::DeleteFileW(OldProgramFile(programPath).c_str());
  ::DeleteFileW(NewProgramFile(programPath).c_str());
}

bool ProgramFolderIsWritable(const std::filesystem::path& folder) {
  // Access rights on Windows are lists, not bits: the only sure answer is
  // to create a file. It vanishes when closed.
  const std::filesystem::path probe = folder / (L"ferrowick-write-check-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp");
  const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

Result<void> ReplaceProgramFile(const std::filesystem::path& programPath, std::span<const std::uint8_t> image) {
  const std::filesystem::path folder = programPath.parent_path();
  const std::filesystem::path oldFile = OldProgramFile(programPath);
  const std::filesystem::path newFile = NewProgramFile(programPath);

  const ProgramFileLock lock(programPath);
  if (auto locked = lock.Check(folder); !locked) return locked;
  if (::GetFileAttributesW(programPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Fail(ErrorCode::kIoError, Win32Error(messages::FileStep(messages::kStepRead, PathText(programPath)), ::GetLastError()));
  }

  // A file left under the new-program name is never reused; if it can be
  // removed it is, otherwise the create below refuses.
  ::DeleteFileW(newFile.c_str());
  auto written = WriteNewProgramFile(newFile, image);
  if (!written) {
    if (written.error().code != ErrorCode::kAlreadyExists) ::DeleteFileW(newFile.c_str());
    return written;
  }

  // An old program from the previous update that is still running (a
  // second instance) keeps its name; then the program stays as it is.
  if (!::DeleteFileW(oldFile.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      ::DeleteFileW(newFile.c_str());
      return Fail(ErrorCode::kIoError, Win32Error(messages::FileMove(PathText(programPath), PathText(oldFile)), error));
    }
  }
  // The two moves follow each other with nothing between them: from the
  // first to the second the program path is empty, since Windows has no
  // way to put a file over the name of a running program. Both stay in the
  // one folder, so each is a rename in the file system's directory,
  // written through to the disk before the call returns.
  if (!::MoveFileExW(programPath.c_str(), oldFile.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(newFile.c_str());
    return Fail(ErrorCode::kIoError, Win32Error(messages::FileMove(PathText(programPath), PathText(oldFile)), error));
  }
  if (!::MoveFileExW(newFile.c_str(), programPath.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    // The old program goes back, so the path holds a complete program again.
    ::MoveFileExW(oldFile.c_str(), programPath.c_str(), MOVEFILE_WRITE_THROUGH);
    ::DeleteFileW(newFile.c_str());
    return Fail(ErrorCode::kIoError, Win32Error(messages::FileMove(PathText(newFile), PathText(programPath)), error));
  }
  return {};
}

void RememberInstalledFile(const std::string& fileName) {
  ::SetEnvironmentVariableA(kInstalledFileVariable, fileName.c_str());
  ::_putenv_s(kInstalledFileVariable, fileName.c_str());
}

void StartProgramInstead(const std::string& program, const std::vector<std::string>& arguments) {
  // Windows cannot put a program in place of a running process. The new
  // program runs as a child on the same console and handles; this process
  // waits for it and ends with its exit status, so a script sees one
  // program that ran to its end, as with exec on Linux.
  std::wstring commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += QuotedArgument(WideFromUtf8(argument));
  }
  const std::wstring path = WideFromUtf8(program);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The program is a GUI program: Windows hands a child of that kind no
  // standard handles of its own accord, so they are passed by name (the
  // console of ferrowick.com, or the script's pipes).
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::cerr << messages::ProgramNotStarted(program, ErrnoForWin32Error(::GetLastError())) << '\n';
    return;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hProcess);
  ::ExitProcess(exitCode);
}

}  // namespace fw
