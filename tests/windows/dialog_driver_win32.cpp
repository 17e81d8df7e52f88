// Drives the Windows program's real dialog from outside, as a user would:
// it finds the window by its caption, drops a file on it, confirms the
// message boxes the program shows and reads what the controls show. It runs
// under the same Wine prefix as the program, in a process of its own, so the
// dialog is reached only through window messages.
//
//   dialog_driver.exe inspect
//   dialog_driver.exe drop FILE [--stop-answer ja|nein] [--ask-stop]
//   dialog_driver.exe backup [--answer TEXT] [--stop-above-range N [--stop-twice]]
//                      (EEP BACKUP; a question is answered TEXT; the close box
//                      once the bar's range exceeds N, and again after the
//                      caption changed)
//   dialog_driver.exe form [--field ID TEXT]... save|cancel
//                      (the server settings form over the dialog: the fields
//                      filled, then Speichern or Abbrechen pressed)
//   dialog_driver.exe close
//
// Output is one line per finding, UTF-8:
//   control ID CLASS visible|hidden enabled|disabled STYLE EXSTYLE "TEXT"
//   dialog STYLE EXSTYLE "CAPTION"
//   box "CAPTION" "TEXT" [BUTTON,...]   (each message box, before it is answered)
//   answered BUTTON
//   progress MAX POSITION               (the bar, each time it changes)
//   caption "CAPTION"                   (the dialog's, each time it changes)
//   finished
//   status "TEXT"                       (the form's status line after Speichern)
//   form closed|open                    (whether the form ended after the press)
// Exit status 0 when the steps could be taken, 2 when the dialog or the
// end of the operation did not come in time.

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/wide_text.h"

namespace {

constexpr wchar_t kDialogCaption[] = L"Ferrowick-Updater V3.10 CR ";
constexpr DWORD kWaitMilliseconds = 60000;
constexpr int kUpdateButton = 1025;
constexpr int kBackupButton = 1010;
constexpr wchar_t kFormCaption[] = L"Servereinstellungen";
constexpr int kFormStatus = 1111;

// Quotes a text for one output line: line breaks become \n.
std::string Quoted(const std::wstring& text) {
  std::string out = "\"";
  for (const char c : fw::Utf8FromWide(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out + "\"";
}

void Line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::wstring WindowText(HWND window) {
  // WM_GETTEXT is marshalled between processes; GetWindowText is not for
  // controls of another process.
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The dialog's caption begins with kDialogCaption; the program adds to it
// while backups wait in its outbox.
HWND FindDialog() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        wchar_t caption[256] = {};
        GetWindowTextW(window, caption, 256);
        const std::size_t length = wcslen(kDialogCaption);
        if (ClassName(window) == L"#32770" && wcsncmp(caption, kDialogCaption, length) == 0) {
          reinterpret_cast<Search*>(parameter)->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForDialog() {
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += 50) {
    if (HWND dialog = FindDialog()) return dialog;
    Sleep(50);
  }
  return nullptr;
}

// The message boxes the dialog's process shows over the dialog.
std::vector<HWND> MessageBoxesOf(HWND dialog) {
  struct Search {
    HWND dialog;
    std::vector<HWND> boxes;
  } search{dialog, {}};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* s = reinterpret_cast<Search*>(parameter);
        if (window != s->dialog && GetWindow(window, GW_OWNER) == s->dialog && IsWindowVisible(window) &&
            ClassName(window) == L"#32770") {
          s->boxes.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.boxes;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM parameter) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// Reports the box and presses the button whose text is `answer` (without
// regard to case), else its only button.
void AnswerBox(HWND box, const std::wstring& answer) {
  std::wstring text;
  std::string buttons;
  HWND chosen = nullptr;
  HWND onlyButton = nullptr;
  int buttonCount = 0;
  for (HWND child : Children(box)) {
    const std::wstring kind = ClassName(child);
    if (_wcsicmp(kind.c_str(), L"Static") == 0) {
      const std::wstring part = WindowText(child);
      if (!part.empty()) text += (text.empty() ? L"" : L"\n") + part;
    } else if (_wcsicmp(kind.c_str(), L"Button") == 0 && IsWindowVisible(child)) {
      const std::wstring label = WindowText(child);
      buttons += (buttons.empty() ? "" : ",") + fw::Utf8FromWide(label);
      ++buttonCount;
      onlyButton = child;
      if (!answer.empty() && _wcsicmp(label.c_str(), answer.c_str()) == 0) chosen = child;
    }
  }
  Line("box " + Quoted(WindowText(box)) + " " + Quoted(text) + " [" + buttons + "]");
  if (chosen == nullptr && buttonCount == 1) chosen = onlyButton;
  if (chosen == nullptr) return;
  Line("answered " + fw::Utf8FromWide(WindowText(chosen)));
  SendMessageW(chosen, BM_CLICK, 0, 0);
}

void Inspect(HWND dialog) {
  Line("dialog " + std::to_string(GetWindowLongW(dialog, GWL_STYLE)) + " " +
       std::to_string(GetWindowLongW(dialog, GWL_EXSTYLE)) + " " + Quoted(WindowText(dialog)));
  for (HWND child : Children(dialog)) {
    if (GetParent(child) != dialog) continue;  // the combo box's own edit field
    Line("control " + std::to_string(GetDlgCtrlID(child)) + " " + fw::Utf8FromWide(ClassName(child)) + " " +
         (IsWindowVisible(child) ? "visible" : "hidden") + " " + (IsWindowEnabled(child) ? "enabled" : "disabled") +
         " " + std::to_string(GetWindowLongW(child, GWL_STYLE)) + " " +
         std::to_string(GetWindowLongW(child, GWL_EXSTYLE)) + " " + Quoted(WindowText(child)));
  }
}

// The drop the shell makes: a DROPFILES block followed by the wide file name
// list, its handle passed as the message's HDROP. A global memory handle
// means nothing in another process (Wine hands it over unchanged), so the
// block is built inside the dialog's process: committed pages there are
// fixed memory, whose handle is its address, which is what DragQueryFileW
// and DragFinish take. Returns nullptr when the process cannot be written.
HDROP MakeDropIn(HWND dialog, const std::wstring& file) {
  std::vector<char> block(sizeof(DROPFILES) + (file.size() + 2) * sizeof(wchar_t), '\0');
  auto* drop = reinterpret_cast<DROPFILES*>(block.data());
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(block.data() + sizeof(DROPFILES), file.c_str(), file.size() * sizeof(wchar_t));

  DWORD processId = 0;
  GetWindowThreadProcessId(dialog, &processId);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId);
  if (process == nullptr) return nullptr;
  void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  SIZE_T written = 0;
  const bool ok = remote != nullptr && WriteProcessMemory(process, remote, block.data(), block.size(), &written) &&
                  written == block.size();
  CloseHandle(process);
  return ok ? static_cast<HDROP>(remote) : nullptr;
}

// The server settings form the dialog shows over itself.
HWND WaitForForm(HWND dialog) {
  struct Search {
    HWND dialog;
    HWND found = nullptr;
  };
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += 50) {
    Search search{dialog};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
          auto* s = reinterpret_cast<Search*>(parameter);
          if (GetWindow(window, GW_OWNER) == s->dialog && IsWindowVisible(window) && ClassName(window) == L"#32770" &&
              WindowText(window) == kFormCaption) {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(50);
  }
  return nullptr;
}

// Fills the form's fields, reports its controls and presses IDOK (save) or
// IDCANCEL as the buttons do; sent, so the form has acted when it returns.
int DriveForm(HWND dialog, int argc, wchar_t** argv) {
  HWND form = WaitForForm(dialog);
  if (form == nullptr) {
    Line("no form");
    return 2;
  }
  std::wstring press;
  for (int i = 2; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--field" && i + 2 < argc) {
      const int id = static_cast<int>(std::wcstol(argv[i + 1], nullptr, 10));
      SendMessageW(GetDlgItem(form, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[i + 2]));
      i += 2;
    } else {
      press = argv[i];
    }
  }
  Inspect(form);
  const int button = press == L"save" ? IDOK : IDCANCEL;
  SendMessageW(form, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(form, button)));
  if (button == IDOK) Line("status " + Quoted(WindowText(GetDlgItem(form, kFormStatus))));
  // EndDialog lets the form's loop end; the window goes soon after.
  for (DWORD waited = 0; waited < 2000; waited += 50) {
    if (!IsWindow(form) || !IsWindowVisible(form)) {
      Line("form closed");
      return 0;
    }
    Sleep(50);
  }
  Line("form open");
  return 0;
}

bool OperationRuns(HWND dialog) { return IsWindowEnabled(GetDlgItem(dialog, kUpdateButton)) == FALSE; }

// When the close box is pressed during the operation: not at all, as soon
// as it runs, or once the bar's range exceeds `rangeAbove` (a large module
// after the small log); with `twice`, again once the caption has changed
// after the first answer.
struct StopPlan {
  bool ask = false;
  long rangeAbove = -1;
  bool twice = false;
};

// Confirms each box until the operation has ended: the Update button is
// enabled again and no box stands. Every change of the bar and of the
// caption is reported on the way.
bool FollowOperation(HWND dialog, const std::wstring& stopAnswer, const StopPlan& plan) {
  HWND bar = GetDlgItem(dialog, 1002);
  std::string lastProgress;
  std::wstring lastCaption = WindowText(dialog);
  bool stopAsked = false;
  bool askedAgain = false;
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += 10) {
    const LRESULT range = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    const std::string progress = "progress " + std::to_string(range) + " " +
                                 std::to_string(SendMessageW(bar, PBM_GETPOS, 0, 0));
    if (progress != lastProgress) Line(progress);
    lastProgress = progress;
    const std::wstring caption = WindowText(dialog);
    const bool captionChanged = caption != lastCaption;
    if (captionChanged) Line("caption " + Quoted(caption));
    lastCaption = caption;
    const std::vector<HWND> boxes = MessageBoxesOf(dialog);
    if (boxes.empty() && !OperationRuns(dialog)) {
      Line("finished");
      return true;
    }
    if (plan.ask && !stopAsked && boxes.empty() && range > plan.rangeAbove) {
      // The close box, as a user would press it during the operation.
      PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      stopAsked = true;
    } else if (plan.twice && stopAsked && !askedAgain && boxes.empty() && captionChanged) {
      PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      askedAgain = true;
    }
    for (HWND box : boxes) AnswerBox(box, stopAnswer);
    Sleep(10);
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: dialog_driver inspect | drop FILE [--ask-stop] [--stop-answer TEXT] | "
               "backup [--answer TEXT] [--stop-above-range N [--stop-twice]] | "
               "form [--field ID TEXT]... save|cancel | close\n",
               stderr);
    return 1;
  }
  const std::wstring command = argv[1];
  HWND dialog = WaitForDialog();
  if (dialog == nullptr) {
    Line("no dialog");
    return 2;
  }
  if (command == L"inspect") {
    Inspect(dialog);
    return 0;
  }
  if (command == L"form") return DriveForm(dialog, argc, argv);
  if (command == L"close") {
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    for (DWORD waited = 0; waited < kWaitMilliseconds; waited += 50) {
      if (!IsWindow(dialog)) return 0;
      Sleep(50);
    }
    return 2;
  }
  if (command == L"drop" && argc >= 3) {
    StopPlan plan;
    std::wstring stopAnswer;
    for (int i = 3; i < argc; ++i) {
      if (std::wstring(argv[i]) == L"--ask-stop") plan.ask = true;
      if (std::wstring(argv[i]) == L"--stop-answer" && i + 1 < argc) stopAnswer = argv[++i];
    }
    wchar_t full[MAX_PATH] = {};
    GetFullPathNameW(argv[2], MAX_PATH, full, nullptr);
    HDROP drop = MakeDropIn(dialog, full);
    if (drop == nullptr) {
      Line("no drop");
      return 2;
    }
    // Sent, not posted: when the call returns the dialog has taken the drop
    // and started the operation, so its end cannot be missed.
    SendMessageW(dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    return FollowOperation(dialog, stopAnswer, plan) ? 0 : 2;
  }
  if (command == L"backup") {
    std::wstring answer;
    StopPlan plan;
    for (int i = 2; i < argc; ++i) {
      if (std::wstring(argv[i]) == L"--answer" && i + 1 < argc) answer = argv[++i];
      if (std::wstring(argv[i]) == L"--stop-above-range" && i + 1 < argc) {
        plan.ask = true;
        plan.rangeAbove = std::wcstol(argv[++i], nullptr, 10);
      }
      if (std::wstring(argv[i]) == L"--stop-twice") plan.twice = true;
    }
    // Sent, not posted: when the call returns the operation has started.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kBackupButton, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, kBackupButton)));
    return FollowOperation(dialog, answer, plan) ? 0 : 2;
  }
  std::fputs("unknown command\n", stderr);
  return 1;
}
