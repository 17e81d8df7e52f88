#include "app_win32/updater_dialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <iterator>

#include "app_win32/about_box.h"
#include "app_win32/resource_ids.h"
#include "app_win32/server_settings_form.h"
#include "app_win32/stop_question.h"
#include "core/cancel.h"
#include "core/messages.h"
#include "core/wide_text.h"
#include "device/serial_port.h"

namespace fw {
namespace {

// The controls an operation must not be started or changed from. The
// read-only backup path stays enabled: it holds the focus while an operation
// runs, so that Esc still reaches the dialog and asks whether to stop.
constexpr int kInputControls[] = {IDC_UPDATE,    IDC_EEP_BACKUP, IDC_PORT_COMBO, IDC_UPLOAD_CHECK,
                                  IDC_DELETE_CHECK, IDC_DROP_RAW_CHECK, IDC_READ_BACK_CHECK, IDC_SELF_UPDATE,
                                  IDC_ERASE, IDC_UPDATE_ZR, IDC_CLEAN_UP};

// A child with the accept-files style (the group box "Datensicherung") would
// take a drop for itself and drop it on the floor; its drops belong to the
// dialog wherever they land.
LRESULT CALLBACK ForwardDropsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_DROPFILES) return SendMessageW(GetParent(window), WM_DROPFILES, wParam, lParam);
  return DefSubclassProc(window, message, wParam, lParam);
}

BOOL CALLBACK ForwardDropsOfChild(HWND child, LPARAM) {
  if ((GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0) {
    SetWindowSubclass(child, ForwardDropsProc, 1, 0);
  }
  return TRUE;
}

// The problem of the settings load, shown once the dialog is on the screen.
constexpr UINT kMessageStartupProblem = WM_APP + 10;
constexpr UINT kMessageServerSettingsForm = WM_APP + 11;

void SetCheck(HWND box, bool checked) { SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0); }

// Each check box and the option it shows.
struct OptionBox {
  DialogOption option;
  int controlId;
};
constexpr OptionBox kOptionBoxes[] = {{DialogOption::kUploadAfterBackup, IDC_UPLOAD_CHECK},
                                      {DialogOption::kDropRaw, IDC_DROP_RAW_CHECK},
                                      {DialogOption::kDeleteInDevice, IDC_DELETE_CHECK},
                                      {DialogOption::kReadBackAfterDrop, IDC_READ_BACK_CHECK}};
static_assert(std::size(kOptionBoxes) == kDialogOptionCount, "a check box for every option");

}  // namespace

CFerrowickUpdaterDlg::CFerrowickUpdaterDlg(HINSTANCE instance, DialogServices services)
    : m_instance(instance), m_session(std::make_unique<DialogSession>(std::move(services))) {
  m_hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0,
                                          LR_DEFAULTSIZE | LR_SHARED));
  m_smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                              LR_SHARED));
}

CFerrowickUpdaterDlg::~CFerrowickUpdaterDlg() {
  // The dialog never ends while an operation runs; this only tidies up.
  if (m_bridge) m_bridge->Join();
}

void CFerrowickUpdaterDlg::DoModal(int showCommand) {
  // The template is visible from the start; Windows applies the start-up
  // show state (minimised from a shortcut) to the first window shown.
  (void)showCommand;
  DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_FERROWICK_UPDATER_DIALOG), nullptr, DialogProc,
                  reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CFerrowickUpdaterDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* dialog = reinterpret_cast<CFerrowickUpdaterDlg*>(lParam);
    dialog->m_window = window;
    return dialog->OnInitDialog();
  }
  auto* dialog = reinterpret_cast<CFerrowickUpdaterDlg*>(GetWindowLongPtrW(window, DWLP_USER));
  if (dialog == nullptr) return FALSE;
  return dialog->HandleMessage(message, wParam, lParam);
}

INT_PTR CFerrowickUpdaterDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam) ? TRUE : FALSE;
    case WM_PAINT:
      return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case WM_SETCURSOR:
      if (!m_busy) return FALSE;
      SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
      SetWindowLongPtrW(m_window, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case kMessageProgressRange:
      OnProgressRange(static_cast<std::uint64_t>(wParam));
      return TRUE;
    case kMessageProgressPosition:
      OnProgressPosition(static_cast<std::uint64_t>(wParam));
      return TRUE;
    case kMessageOperationFinished:
      OnOperationFinished(static_cast<OperationOutcome>(wParam));
      return TRUE;
    case kMessageProgressStage:
      m_stage = wParam > 0 && wParam <= std::size(kProgressStages) ? std::string(kProgressStages[wParam - 1]) : std::string();
      m_stageItem = static_cast<int>(lParam);
      return TRUE;
    case kMessageShowMessage:
      ShowMessageBox(reinterpret_cast<const WorkerMessage*>(lParam)->text);
      return TRUE;
    case kMessageAskQuestion: {
      // A dialog procedure hands SendMessage's result over in DWLP_MSGRESULT.
      const bool yes = AskYesNo(m_window, reinterpret_cast<const WorkerMessage*>(lParam)->text, m_messageCaption);
      SetWindowLongPtrW(m_window, DWLP_MSGRESULT, yes ? 1 : 0);
      return TRUE;
    }
    case kMessageStartupProblem:
      ShowMessageBox(m_startupProblem);
      return TRUE;
    case kMessageServerSettingsForm:
      OnServerSettingsForm();
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CFerrowickUpdaterDlg::OnInitDialog() {
  AddAboutToSystemMenu();
  SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
  EnumChildWindows(m_window, ForwardDropsOfChild, 0);

  const DialogStart start = m_session->Start();
  FillPortList(start.ports);
  ShowPortText(start.portText);
  SetDlgItemTextW(m_window, IDC_BACKUP_PATH, WideFromUtf8(start.backupPathText).c_str());
  if (!start.settingsProblem.empty()) {
    // Shown once the dialog is on the screen, so the box stands over it.
    m_startupProblem = start.settingsProblem;
    PostMessageW(m_window, kMessageStartupProblem, 0, 0);
  }
  // A first start: the form stands over the dialog once it is on the
  // screen, after the box about fk.ini if there is one.
  if (start.offerServerSettingsForm) PostMessageW(m_window, kMessageServerSettingsForm, 0, 0);
  m_messageCaption = WideFromUtf8(start.messageCaption);
  wchar_t title[256] = {};
  GetWindowTextW(m_window, title, static_cast<int>(std::size(title)));
  m_windowTitle = title;
  ShowOutboxCount(start.outboxWaiting);
  ShowServiceControls(start.serviceControlsVisible);
  ShowOptions(m_session->State().options);
  StartBridge();
  // TRUE: the dialog manager puts the focus on the first tab stop, the port box.
  return TRUE;
}

void CFerrowickUpdaterDlg::OnServerSettingsForm() {
  const ServerSettingsPlace place = m_session->SettingsPlace();
  const std::optional<ServerSettings>& server = m_session->Server();
  // Abbrechen leaves the dialog without server settings; the operations say
  // so when they need them.
  if (!ShowServerSettingsForm(m_instance, m_window, server ? &*server : nullptr, place)) return;
  if (const auto problem = m_session->ServerSettingsSaved()) ShowMessageBox(*problem);
}

void CFerrowickUpdaterDlg::ShowOutboxCount(std::size_t waiting) {
  const std::wstring title =
      waiting == 0 ? m_windowTitle : WideFromUtf8(messages::OutboxTitle(Utf8FromWide(m_windowTitle), waiting));
  SetWindowTextW(m_window, title.c_str());
}

void CFerrowickUpdaterDlg::AddAboutToSystemMenu() {
  HMENU systemMenu = GetSystemMenu(m_window, FALSE);
  if (systemMenu == nullptr) return;
  // The entry's text is string 101 of the resources, beside the templates.
  const wchar_t* about = nullptr;
  const int length = LoadStringW(m_instance, IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&about), 0);
  if (length <= 0) return;
  const std::wstring text(about, static_cast<std::size_t>(length));
  AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, text.c_str());
}

void CFerrowickUpdaterDlg::FillPortList(const std::vector<SerialPortInfo>& ports) {
  HWND combo = Control(IDC_PORT_COMBO);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const SerialPortInfo& port : ports) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(port.path).c_str()));
  }
}

void CFerrowickUpdaterDlg::ShowPortText(const std::string& portText) {
  HWND combo = Control(IDC_PORT_COMBO);
  const std::wstring wide = WideFromUtf8(portText);
  // CB_FINDSTRING finds the first entry that begins with the text, without
  // regard to case; an empty text begins every entry.
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  const LRESULT index =
      wide.empty() ? (count > 0 ? 0 : CB_ERR)
                   : SendMessageW(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide.c_str()));
  if (index != CB_ERR) {
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  } else {
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(combo, wide.c_str());
  }
}

std::string CFerrowickUpdaterDlg::PortText() const {
  HWND combo = Control(IDC_PORT_COMBO);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(combo)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(combo, text.data(), static_cast<int>(text.size()))));
  return Utf8FromWide(text);
}

void CFerrowickUpdaterDlg::ShowServiceControls(bool show) {
  ShowWindow(Control(IDC_ERASE), show ? SW_SHOWNORMAL : SW_HIDE);
  ShowWindow(Control(IDC_DROP_RAW_CHECK), show ? SW_SHOWNORMAL : SW_HIDE);
  ShowWindow(Control(IDC_READ_BACK_CHECK), show ? SW_SHOWNORMAL : SW_HIDE);
}

void CFerrowickUpdaterDlg::StartBridge() {
  std::unique_ptr<SerialPort> port = m_session->MakePort();
  if (!port) return;
  m_bridge = std::make_unique<OperationBridge>(m_window, *m_session, std::move(port));
}

void CFerrowickUpdaterDlg::OnCommand(int controlId, int notification) {
  switch (controlId) {
    case IDOK:
    case IDCANCEL:
      // Enter, Esc and the close box end the dialog; during an operation Esc
      // and the close box ask whether to stop it instead, and Enter does nothing.
      if (!m_busy) {
        EndDialog(m_window, controlId);
      } else if (controlId == IDCANCEL) {
        AskToStopOperation();
      }
      return;
    case IDC_UPDATE:
      if (notification == BN_CLICKED) StartOperation(OperationKind::kUpdate);
      return;
    case IDC_EEP_BACKUP:
      if (notification == BN_CLICKED) StartOperation(OperationKind::kEepBackup);
      return;
    case IDC_SELF_UPDATE:
      if (notification == BN_CLICKED) StartOperation(OperationKind::kSelfUpdate);
      return;
    case IDC_UPLOAD_CHECK:
      if (notification == BN_CLICKED) OnToggle(controlId, DialogOption::kUploadAfterBackup);
      return;
    case IDC_DROP_RAW_CHECK:
      if (notification == BN_CLICKED) OnToggle(controlId, DialogOption::kDropRaw);
      return;
    case IDC_DELETE_CHECK:
      if (notification == BN_CLICKED) OnToggle(controlId, DialogOption::kDeleteInDevice);
      return;
    case IDC_READ_BACK_CHECK:
      if (notification == BN_CLICKED) OnToggle(controlId, DialogOption::kReadBackAfterDrop);
      return;
    default:
      // "Update ZR", "EEP-löschen", "Aufräumen" and edits of the backup
      // path do nothing.
      return;
  }
}

// The check box has already changed when its handler runs; it shows the
// flag the session flipped.
void CFerrowickUpdaterDlg::OnToggle(int checkBoxId, DialogOption option) {
  if (m_busy) return;
  SetCheck(Control(checkBoxId), m_session->Toggle(option));
}

void CFerrowickUpdaterDlg::ShowOptions(const DialogOptions& options) {
  for (const OptionBox& box : kOptionBoxes) SetCheck(Control(box.controlId), options[box.option]);
}

bool CFerrowickUpdaterDlg::OnSysCommand(WPARAM command) {
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return false;
  if (!m_busy) ShowAboutBox(m_instance, m_window);
  return true;
}

bool CFerrowickUpdaterDlg::OnPaint() {
  if (!IsIconic(m_window)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_window, &paint);
  SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(m_window, &client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_window, &paint);
  return true;
}

void CFerrowickUpdaterDlg::OnDropFiles(HDROP drop) {
  // The first dropped file is written; the rest, and anything dropped while
  // an operation runs, is let go.
  std::wstring file;
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length > 0) {
    file.resize(length + 1);
    file.resize(DragQueryFileW(drop, 0, file.data(), length + 1));
  }
  DragFinish(drop);
  if (m_busy || file.empty()) return;
  StartOperation(OperationKind::kDropFiles, std::filesystem::path(file));
}

void CFerrowickUpdaterDlg::StartOperation(OperationKind kind, const std::filesystem::path& file) {
  if (m_busy || !m_bridge) return;
  // The port is the text the combo box shows at the click, typed or picked.
  OperationRequest request{kind, PortText(), file};
  // A stop asked for during an earlier operation must not end this one.
  OperationCancel().Reset();
  m_stage.clear();
  m_stageItem = 0;
  m_stopPending.clear();
  SetBusy(true);
  m_bridge->Start(std::move(request));
}

void CFerrowickUpdaterDlg::OnProgressRange(std::uint64_t totalBytes) {
  // The bar counts in int; a larger transfer is shown in steps of the
  // smallest divisor that fits.
  HWND bar = Control(IDC_PROGRESS);
  m_progressDivisor = totalBytes / static_cast<std::uint64_t>(INT_MAX) + 1;
  const auto maximum = static_cast<LPARAM>(totalBytes == 0 ? 1 : totalBytes / m_progressDivisor);
  SendMessageW(bar, PBM_SETRANGE32, 0, maximum);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
}

void CFerrowickUpdaterDlg::OnProgressPosition(std::uint64_t doneBytes) {
  HWND bar = Control(IDC_PROGRESS);
  const auto maximum = static_cast<std::uint64_t>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  const std::uint64_t value = std::min(doneBytes / m_progressDivisor, maximum);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

void CFerrowickUpdaterDlg::OnOperationFinished(OperationOutcome outcome) {
  m_bridge->Join();
  SetBusy(false);
  m_stopPending.clear();
  const OperationEnd end = m_session->Finish(outcome);
  ShowOptions(end.options);
  ShowOutboxCount(end.outboxWaiting);
  if (end.message) ShowMessageBox(*end.message);
  if (!end.closeWithExitCode) return;
  m_exitCode = *end.closeWithExitCode;
  EndDialog(m_window, IDCANCEL);
}

void CFerrowickUpdaterDlg::ShowMessageBox(std::string_view text) {
  // The old program showed every message with the same icon.
  MessageBoxW(m_window, WideFromUtf8(text).c_str(), m_messageCaption.c_str(), MB_OK | MB_ICONWARNING);
}

void CFerrowickUpdaterDlg::SetBusy(bool busy) {
  m_busy = busy;
  if (busy) {
    m_focusBeforeBusy = GetFocus();
    SetFocus(Control(IDC_BACKUP_PATH));
  }
  for (const int id : kInputControls) EnableWindow(Control(id), busy ? FALSE : TRUE);
  if (!busy && m_focusBeforeBusy != nullptr && IsWindow(m_focusBeforeBusy) && IsWindowEnabled(m_focusBeforeBusy)) {
    SetFocus(m_focusBeforeBusy);
  }
}

void CFerrowickUpdaterDlg::AskToStopOperation() {
  if (m_askingToStop) return;
  // Asked already: the stop waits for the exchange in flight, and a second
  // close says so instead of seeming to be ignored.
  if (OperationCancel().IsRequested()) {
    if (!m_stopPending.empty()) {
      m_askingToStop = true;
      ShowMessageBox(m_stopPending);
      m_askingToStop = false;
    }
    return;
  }
  m_askingToStop = true;
  const bool stop = AskYesNo(m_window, messages::kCancelQuestion, m_messageCaption);
  m_askingToStop = false;
  // The operation may have ended while the question was open.
  if (!stop || !m_busy) return;
  OperationCancel().Request();
  // A module is read to its end, which may take half a minute: the title
  // says what the stop waits for until the operation has ended.
  m_stopPending = messages::StopPending(m_stage, m_stageItem);
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(m_window)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(m_window, title.data(), static_cast<int>(title.size()))));
  SetWindowTextW(m_window, WideFromUtf8(messages::StopPendingTitle(Utf8FromWide(title), m_stopPending)).c_str());
}

}  // namespace fw
