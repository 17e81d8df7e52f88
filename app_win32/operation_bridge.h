#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/feedback.h"
#include "dialog/dialog_session.h"

namespace fw {

class SerialPort;

// What the worker thread tells the dialog. Progress and the end are posted
// and the worker goes on; a message is sent, so the worker waits inside
// SendMessage until the dialog's handler returns, that is until the user has
// confirmed the box. That is what holds a transfer while a message stands.
inline constexpr UINT kMessageProgressRange = WM_APP + 1;     // wParam: total bytes
inline constexpr UINT kMessageProgressPosition = WM_APP + 2;  // wParam: bytes done
inline constexpr UINT kMessageOperationFinished = WM_APP + 3; // wParam: OperationOutcome
inline constexpr UINT kMessageShowMessage = WM_APP + 4;       // lParam: const WorkerMessage*
// Sent like a message; the handler returns 1 for Ja, 0 for Nein.
inline constexpr UINT kMessageAskQuestion = WM_APP + 5;       // lParam: const WorkerMessage*
// The step in flight: wParam its index in kProgressStages plus one (0: a
// step the list does not know), lParam its number (0: none).
inline constexpr UINT kMessageProgressStage = WM_APP + 6;

inline constexpr std::string_view kProgressStages[] = {kStageSelfUpdate, kStageLogRead, kStageModuleRead,
                                                       kStageFirmwareDownload, kStageImageWrite};

struct WorkerMessage {
  std::string_view text;  // UTF-8, already made safe to show
  MessageKind kind = MessageKind::kFailure;
};

// Runs the dialog's operations on a thread of their own, one at a time, so
// the dialog keeps painting while the serial and server calls block. It owns
// the serial port; the session belongs to the dialog, which leaves it to the
// worker while an operation runs.
class OperationBridge {
 public:
  OperationBridge(HWND dialog, DialogSession& session, std::unique_ptr<SerialPort> port);
  ~OperationBridge();
  OperationBridge(const OperationBridge&) = delete;
  OperationBridge& operator=(const OperationBridge&) = delete;

  // Starts the operation on its thread. The dialog gets
  // kMessageOperationFinished at its end and calls Join() then.
  void Start(OperationRequest request);
  void Join();

 private:
  class WorkerFeedback;
  void Run(const OperationRequest& request);

  HWND m_dialog;
  DialogSession& m_session;
  std::unique_ptr<SerialPort> m_port;
  std::unique_ptr<WorkerFeedback> m_feedback;
  std::thread m_thread;
};

}  // namespace fw
