#include "app_win32/server_settings_form.h"

#include <commctrl.h>

#include <string>

#include "app_win32/resource_ids.h"
#include "core/messages.h"
#include "core/wide_text.h"
#include "server/server_settings_writer.h"

namespace fw {
namespace {

struct FormState {
  const ServerSettings* current = nullptr;
  const ServerSettingsPlace* place = nullptr;
};

std::string FieldText(HWND form, int id) {
  HWND field = GetDlgItem(form, id);
  const int length = GetWindowTextLengthW(field);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), length + 1)));
  return Utf8FromWide(text);
}

// Names, the host and the key lose stray blanks from copying, as in the Qt
// form; passwords stay exactly as typed.
std::string Trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

void SetText(HWND form, int id, const std::string& text) {
  SetDlgItemTextW(form, id, WideFromUtf8(text).c_str());
}

void Fill(HWND form, const FormState& state) {
  HWND tls = GetDlgItem(form, IDC_SETTINGS_TLS);
  SendMessageW(tls, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(messages::kServerFormTlsOff).c_str()));
  SendMessageW(tls, CB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(WideFromUtf8(messages::kServerFormTlsRequired).c_str()));
  SendDlgItemMessageW(form, IDC_SETTINGS_PORT_SPIN, UDM_SETRANGE32, 1, 65535);
  const ServerSettings shown = state.current != nullptr ? *state.current : ServerSettings{};
  SendDlgItemMessageW(form, IDC_SETTINGS_PORT_SPIN, UDM_SETPOS32, 0, shown.port);
  SendMessageW(tls, CB_SETCURSEL, shown.tls == TlsMode::kRequired ? 1 : 0, 0);
  SetText(form, IDC_SETTINGS_HOST, shown.host);
  SetText(form, IDC_SETTINGS_UPLOAD_USER, shown.uploadUser);
  SetText(form, IDC_SETTINGS_UPLOAD_PASSWORD, shown.uploadPassword);
  SetText(form, IDC_SETTINGS_UPDATE_USER, shown.updateUser);
  SetText(form, IDC_SETTINGS_UPDATE_PASSWORD, shown.updatePassword);
  SetText(form, IDC_SETTINGS_PUBLIC_KEY, shown.updatePublicKey);
  SetText(form, IDC_SETTINGS_TARGET, messages::ServerSettingsTarget(state.place->file.string()));
  if (const auto& hiding = state.place->hiding) {
    const std::string path = hiding->path.string();
    SetText(form, IDC_SETTINGS_HIDING,
            hiding->reason == HidingServerSettings::Reason::kEnvironment
                ? messages::ServerSettingsHiddenByEnvironment(path)
                : messages::ServerSettingsHiddenByWorkingFolder(path));
    ShowWindow(GetDlgItem(form, IDC_SETTINGS_HIDING), SW_SHOW);
  }
}

ServerSettings Draft(HWND form) {
  ServerSettings draft;
  draft.host = Trimmed(FieldText(form, IDC_SETTINGS_HOST));
  // The up-down control keeps the number within 1 to 65535; a field left
  // empty or typed beyond that reads as the nearest limit.
  BOOL failed = FALSE;
  const auto port = static_cast<int>(SendDlgItemMessageW(form, IDC_SETTINGS_PORT_SPIN, UDM_GETPOS32, 0,
                                                         reinterpret_cast<LPARAM>(&failed)));
  draft.port = port < 1 ? 1 : (port > 65535 ? 65535 : port);
  draft.tls = SendDlgItemMessageW(form, IDC_SETTINGS_TLS, CB_GETCURSEL, 0, 0) == 1 ? TlsMode::kRequired : TlsMode::kOff;
  draft.uploadUser = Trimmed(FieldText(form, IDC_SETTINGS_UPLOAD_USER));
  draft.uploadPassword = FieldText(form, IDC_SETTINGS_UPLOAD_PASSWORD);
  draft.updateUser = Trimmed(FieldText(form, IDC_SETTINGS_UPDATE_USER));
  draft.updatePassword = FieldText(form, IDC_SETTINGS_UPDATE_PASSWORD);
  draft.updatePublicKey = Trimmed(FieldText(form, IDC_SETTINGS_PUBLIC_KEY));
  return draft;
}

void Save(HWND form, const FormState& state) {
  const ServerSettings draft = Draft(form);
  if (const auto problem = ServerSettingsProblem(draft)) {
    SetText(form, IDC_SETTINGS_STATUS, *problem);
    return;
  }
  if (auto written = WriteServerSettings(state.place->file, draft); !written) {
    SetText(form, IDC_SETTINGS_STATUS,
            messages::ServerSettingsNotSaved(state.place->file.string(), written.error().message));
    return;
  }
  EndDialog(form, IDOK);
}

INT_PTR CALLBACK FormProc(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(form, DWLP_USER, lParam);
      Fill(form, *reinterpret_cast<const FormState*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      const auto* state = reinterpret_cast<const FormState*>(GetWindowLongPtrW(form, DWLP_USER));
      if (LOWORD(wParam) == IDOK && state != nullptr) {
        Save(form, *state);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(form, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool ShowServerSettingsForm(HINSTANCE instance, HWND owner, const ServerSettings* current,
                            const ServerSettingsPlace& place) {
  FormState state{current, &place};
  return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SERVER_SETTINGS), owner, FormProc,
                         reinterpret_cast<LPARAM>(&state)) == IDOK;
}

}  // namespace fw
