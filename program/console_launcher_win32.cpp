// ferrowick.com: the command line's door to ferrowick.exe.
//
// ferrowick.exe is a GUI program, so that a double-click opens the dialog
// and no console window beside it. cmd.exe and PowerShell, however, neither
// wait for a GUI program nor hand on its exit status. This small console
// program does: "ferrowick COMMAND" finds ferrowick.com before
// ferrowick.exe (PATHEXT lists .COM first), and it runs ferrowick.exe from
// its own folder with the same arguments, on the same console and standard
// handles (pipes and redirections included), waits for it and ends with its
// exit status. Everything else lives in ferrowick.exe, so the self-update
// still replaces one program file.
//
// Without a command the dialog follows, and it must not hang on this
// console: closing the console window would end it in the middle of a
// transfer, without the stop question and without the end code to the
// device. So "ferrowick" alone starts ferrowick.exe detached from the
// console and ends at once, as a double-click would have started it.
#include <windows.h>

#include <iostream>
#include <string>

#include "core/messages.h"
#include "core/text.h"
#include "core/win32_error.h"

namespace {

HANDLE g_program = nullptr;

// ferrowick.exe shares this console and gets every console event itself:
// Ctrl-C makes it stop at its next safe point and end with its status,
// which this program then passes on, so it must not end first. Closing the
// console ends this process once the handler returns; it waits for
// ferrowick.exe to finish its own stop (the end code to the device) first.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_program != nullptr) ::WaitForSingleObject(g_program, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// The standard handle as ferrowick.exe may inherit it; a handle that was
// not made inheritable (a console started this program) is duplicated.
HANDLE Inheritable(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return handle;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return handle;
  }
  return copy;
}

// What follows the program's own name on the command line, unchanged, so
// ferrowick.exe splits the arguments exactly as it would have. The name
// itself follows simpler rules than the arguments: quoted up to the next
// quote, or up to the first blank.
const wchar_t* ArgumentsOf(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  return line;
}

std::wstring ProgramBesideThis() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return L"ferrowick.exe";
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::size_t dot = self.rfind(L'.');
  const std::size_t separator = self.find_last_of(L"\\/");
  if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator)) self.resize(dot);
  return self + L".exe";
}

bool OnlyBlanks(const wchar_t* text) {
  for (; *text != L'\0'; ++text) {
    if (*text != L' ' && *text != L'\t') return false;
  }
  return true;
}

// The dialog on no console, in no process group of the console's (Ctrl-C
// there is not the dialog's), and out of the job of a terminal that ends
// its jobs with its window where the job allows it. Nothing is inherited: a
// pipe of the caller's must not stay open as long as the dialog.
int StartDialogDetached(const std::wstring& program) {
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  constexpr DWORD kDetached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                  kDetached | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &process);
  // A job that forbids leaving it refuses the breakaway; the dialog then
  // stays in it, which is still better than no dialog.
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, kDetached, nullptr, nullptr,
                               &startup, &process);
  }
  if (!started) {
    const DWORD error = ::GetLastError();
    const UINT previousCodePage = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    std::cerr << fw::messages::ProgramNotStarted(fw::PathText(program), fw::ErrnoForWin32Error(error)) << '\n';
    if (previousCodePage != 0) ::SetConsoleOutputCP(previousCodePage);
    return 1;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int main() {
  const wchar_t* const arguments = ArgumentsOf(::GetCommandLineW());
  if (OnlyBlanks(arguments)) return StartDialogDetached(ProgramBesideThis());
  // ferrowick.exe prints UTF-8; the console's own code page comes back at
  // the end, so that other programs in the same window keep their umlauts.
  const UINT previousCodePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);
  const std::wstring program = ProgramBesideThis();
  std::wstring commandLine = L"\"" + program + L"\"" + arguments;
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = Inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    const DWORD error = ::GetLastError();
    std::cerr << fw::messages::ProgramNotStarted(fw::PathText(program), fw::ErrnoForWin32Error(error)) << '\n';
    if (previousCodePage != 0) ::SetConsoleOutputCP(previousCodePage);
    return 1;
  }
  g_program = process.hProcess;
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  if (previousCodePage != 0) ::SetConsoleOutputCP(previousCodePage);
  return static_cast<int>(exitCode);
}
