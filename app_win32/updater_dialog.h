#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_win32/operation_bridge.h"
#include "dialog/dialog_session.h"

namespace fw {

// The main dialog on Windows, from template 102: the Update button, the port
// choice, the backup box with its button and check boxes, the progress bar
// and the hidden service controls. It binds the controls to the session it
// shares with the Qt dialog and runs the operations through an
// OperationBridge, one at a time; while
// one runs the controls are disabled and Esc or the close box asks whether
// to stop it.
class CFerrowickUpdaterDlg {
 public:
  CFerrowickUpdaterDlg(HINSTANCE instance, DialogServices services);
  ~CFerrowickUpdaterDlg();
  CFerrowickUpdaterDlg(const CFerrowickUpdaterDlg&) = delete;
  CFerrowickUpdaterDlg& operator=(const CFerrowickUpdaterDlg&) = delete;

  // Shows the dialog and returns when it has ended.
  void DoModal(int showCommand);
  // 0 when the user closed the dialog, 1 when it ended for a replaced program.
  int ExitCode() const { return m_exitCode; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  BOOL OnInitDialog();
  void AddAboutToSystemMenu();
  void FillPortList(const std::vector<SerialPortInfo>& ports);
  void ShowPortText(const std::string& portText);
  void ShowServiceControls(bool show);
  void StartBridge();

  void OnCommand(int controlId, int notification);
  bool OnSysCommand(WPARAM command);
  bool OnPaint();
  void OnDropFiles(HDROP drop);
  void StartOperation(OperationKind kind, const std::filesystem::path& file = {});
  void OnToggle(int checkBoxId, DialogOption option);
  // Every check box shows its option.
  void ShowOptions(const DialogOptions& options);

  void OnProgressRange(std::uint64_t totalBytes);
  void OnProgressPosition(std::uint64_t doneBytes);
  void OnOperationFinished(OperationOutcome outcome);
  void ShowMessageBox(std::string_view text);
  // The server settings form of a first start; the saved file is loaded.
  void OnServerSettingsForm();
  // The title bar names the items waiting in the outbox, while any do.
  void ShowOutboxCount(std::size_t waiting);
  void SetBusy(bool busy);
  // Esc or the close box during an operation: "Vorgang abbrechen?", and on
  // "Ja" the operation is asked to stop at its next safe point.
  void AskToStopOperation();
  std::string PortText() const;
  HWND Control(int id) const { return GetDlgItem(m_window, id); }

  HINSTANCE m_instance;
  std::unique_ptr<DialogSession> m_session;
  std::string m_startupProblem;
  std::wstring m_messageCaption;
  std::wstring m_windowTitle;  // as the resource has it, without the outbox count
  HICON m_hIcon = nullptr;
  HICON m_smallIcon = nullptr;
  HWND m_window = nullptr;
  HWND m_focusBeforeBusy = nullptr;

  std::unique_ptr<OperationBridge> m_bridge;
  bool m_busy = false;
  bool m_askingToStop = false;
  // The step in flight, and after "Ja" what the stop waits for.
  std::string m_stage;
  int m_stageItem = 0;
  std::string m_stopPending;
  std::uint64_t m_progressDivisor = 1;
  int m_exitCode = 0;
};

}  // namespace fw
