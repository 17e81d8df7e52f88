#include "app_win32/operation_bridge.h"

#include <iterator>

#include "core/text.h"
#include "device/serial_port.h"

namespace fw {

// The operations' Feedback on the worker's thread.
class OperationBridge::WorkerFeedback final : public Feedback {
 public:
  explicit WorkerFeedback(HWND dialog) : m_dialog(dialog) {}

  void ShowMessage(std::string_view text, MessageKind kind) override {
    // Messages may quote a server's reply or a device's name.
    const std::string shown = ShownSafely(text);
    const WorkerMessage message{shown, kind};
    // Sent, not posted: the call returns once the dialog's handler has shown
    // the box and the user has confirmed it. A dialog that is gone answers
    // at once, so the worker never waits for a window that no longer exists.
    SendMessageW(m_dialog, kMessageShowMessage, 0, reinterpret_cast<LPARAM>(&message));
  }

  bool AskYesNo(std::string_view question) override {
    const WorkerMessage message{question, MessageKind::kFailure};
    // A dialog that is gone answers 0 at once: Nein.
    return SendMessageW(m_dialog, kMessageAskQuestion, 0, reinterpret_cast<LPARAM>(&message)) == 1;
  }

  void Note(std::string_view detail) override { StandardErrorNotes().Note(detail); }

  void SetProgressRange(std::uint64_t totalBytes) override {
    PostMessageW(m_dialog, kMessageProgressRange, static_cast<WPARAM>(totalBytes), 0);
  }
  void SetProgressPosition(std::uint64_t doneBytes) override {
    PostMessageW(m_dialog, kMessageProgressPosition, static_cast<WPARAM>(doneBytes), 0);
  }
  void SetProgressStage(std::string_view stage) override {
    m_stage = 0;
    for (std::size_t i = 0; i < std::size(kProgressStages); ++i) {
      if (kProgressStages[i] == stage) m_stage = static_cast<WPARAM>(i + 1);
    }
    PostMessageW(m_dialog, kMessageProgressStage, m_stage, 0);
  }
  void SetProgressItem(int number) override {
    PostMessageW(m_dialog, kMessageProgressStage, m_stage, static_cast<LPARAM>(number));
  }

 private:
  HWND m_dialog;
  WPARAM m_stage = 0;
};

OperationBridge::OperationBridge(HWND dialog, DialogSession& session, std::unique_ptr<SerialPort> port)
    : m_dialog(dialog),
      m_session(session),
      m_port(std::move(port)),
      m_feedback(std::make_unique<WorkerFeedback>(dialog)) {}

OperationBridge::~OperationBridge() { Join(); }

void OperationBridge::Start(OperationRequest request) {
  Join();
  m_thread = std::thread([this, request = std::move(request)] { Run(request); });
}

void OperationBridge::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void OperationBridge::Run(const OperationRequest& request) {
  const OperationOutcome outcome = m_session.Run(request, *m_port, *m_feedback);
  PostMessageW(m_dialog, kMessageOperationFinished, static_cast<WPARAM>(outcome), 0);
}

}  // namespace fw
