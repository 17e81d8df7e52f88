#include "app_win32/stop_question.h"

#include "core/messages.h"
#include "core/wide_text.h"

namespace fw {
namespace {

// The message box takes its button texts from the system's language. A hook
// on this thread renames them as the box is activated, before it is drawn.
thread_local HHOOK t_buttonHook = nullptr;

LRESULT CALLBACK RenameButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    SetDlgItemTextW(box, IDYES, WideFromUtf8(messages::kAnswerYes).c_str());
    SetDlgItemTextW(box, IDNO, WideFromUtf8(messages::kAnswerNo).c_str());
  }
  return CallNextHookEx(t_buttonHook, code, wParam, lParam);
}

}  // namespace

bool AskYesNo(HWND owner, std::string_view question, const std::wstring& caption) {
  t_buttonHook = SetWindowsHookExW(WH_CBT, RenameButtons, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, WideFromUtf8(question).c_str(), caption.c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (t_buttonHook != nullptr) UnhookWindowsHookEx(t_buttonHook);
  t_buttonHook = nullptr;
  return answer == IDYES;
}

}  // namespace fw
