#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/feedback.h"
#include "core/state.h"
#include "core/trace.h"
#include "operations/operations.h"
#include "server/server_settings.h"

namespace fw {

class SerialPort;

enum class OperationKind { kUpdate, kEepBackup, kDropFiles, kSelfUpdate };

// One click or drop, as the worker thread receives it.
struct OperationRequest {
  OperationKind kind = OperationKind::kUpdate;
  std::filesystem::path file;  // the dropped file, for kDropFiles only
  std::string port{};          // the port the combo box showed at the click
};

// Runs one operation on the worker thread.
using OperationRunner = std::function<OperationOutcome(const OperationRequest&, OperationContext&)>;

// What the worker thread tells the dialog. Progress and the end are posted
// and the worker goes on; a message is sent, so the worker waits inside
// SendMessage until the dialog's handler returns, that is until the user has
// confirmed the box. That is what holds a transfer while a message stands.
inline constexpr UINT kMessageProgressRange = WM_APP + 1;     // wParam: total bytes
inline constexpr UINT kMessageProgressPosition = WM_APP + 2;  // wParam: bytes done
inline constexpr UINT kMessageOperationFinished = WM_APP + 3; // wParam: OperationOutcome
inline constexpr UINT kMessageShowMessage = WM_APP + 4;       // lParam: const WorkerMessage*

struct WorkerMessage {
  std::string_view text;  // UTF-8, already made safe to show
  MessageKind kind = MessageKind::kFailure;
};

// Runs the dialog's operations on a thread of their own, one at a time, so
// the dialog keeps painting while the serial and server calls block. It owns
// the serial port; the program state belongs to the dialog, which leaves it
// to the worker while an operation runs.
class OperationBridge {
 public:
  OperationBridge(HWND dialog, ProgramState& state, std::unique_ptr<SerialPort> port, OperationRunner runner,
                  TraceLog* trace);
  ~OperationBridge();
  OperationBridge(const OperationBridge&) = delete;
  OperationBridge& operator=(const OperationBridge&) = delete;

  // The server settings the next operation uses. Only between operations.
  void UseServerSettings(const ServerSettings* server, std::string serverSettingsError);

  // Starts the operation on its thread. The dialog gets
  // kMessageOperationFinished at its end and calls Join() then.
  void Start(OperationRequest request);
  void Join();

 private:
  class WorkerFeedback;
  void Run(const OperationRequest& request);

  HWND m_dialog;
  ProgramState& m_state;
  const ServerSettings* m_server = nullptr;
  std::string m_serverSettingsError;
  std::unique_ptr<SerialPort> m_port;
  OperationRunner m_runner;
  SystemClock m_clock;
  TraceLog* m_trace;
  std::unique_ptr<WorkerFeedback> m_feedback;
  std::thread m_thread;
};

}  // namespace fw
