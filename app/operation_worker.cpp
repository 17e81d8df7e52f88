#include "app/operation_worker.h"

#include <QMetaObject>
#include <QThread>

#include "core/text.h"
#include "device/serial_port.h"

namespace fw {

// The operations' Feedback on the worker's thread: progress leaves as queued
// signals, a message is shown by the dialog's thread while this thread waits.
class OperationWorker::WorkerFeedback final : public Feedback {
 public:
  WorkerFeedback(OperationWorker& worker, QObject* messageContext, MessageSink showMessage, QuestionSink askQuestion)
      : m_worker(worker),
        m_messageContext(messageContext),
        m_showMessage(std::move(showMessage)),
        m_askQuestion(std::move(askQuestion)) {}

  void ShowMessage(std::string_view text, MessageKind kind) override {
    // Messages may quote a server's reply or a device's name.
    const std::string shown = ShownSafely(text);
    const QString message = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    // Blocking on the dialog's own thread would wait for itself forever, so
    // there the message is shown directly; from the worker the call waits
    // until the user has confirmed, which holds the transfer as it should.
    const bool onDialogThread = QThread::currentThread() == m_messageContext->thread();
    QMetaObject::invokeMethod(
        m_messageContext, [this, &message, kind] { m_showMessage(message, kind); },
        onDialogThread ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
  }

  bool AskYesNo(std::string_view question) override {
    if (!m_askQuestion) return false;
    const QString text = QString::fromUtf8(question.data(), static_cast<qsizetype>(question.size()));
    bool yes = false;
    // As with a message: the operation waits for the answer.
    const bool onDialogThread = QThread::currentThread() == m_messageContext->thread();
    QMetaObject::invokeMethod(
        m_messageContext, [this, &text, &yes] { yes = m_askQuestion(text); },
        onDialogThread ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    return yes;
  }

  void Note(std::string_view detail) override { StandardErrorNotes().Note(detail); }

  void SetProgressRange(std::uint64_t totalBytes) override { emit m_worker.ProgressRangeChanged(totalBytes); }
  void SetProgressPosition(std::uint64_t doneBytes) override { emit m_worker.ProgressPositionChanged(doneBytes); }
  void SetProgressStage(std::string_view stage) override {
    m_stage = QString::fromUtf8(stage.data(), static_cast<qsizetype>(stage.size()));
    emit m_worker.StageChanged(m_stage, 0);
  }
  void SetProgressItem(int number) override { emit m_worker.StageChanged(m_stage, number); }

 private:
  QString m_stage;
  OperationWorker& m_worker;
  QObject* m_messageContext;
  MessageSink m_showMessage;
  QuestionSink m_askQuestion;
};

OperationWorker::OperationWorker(DialogSession& session, std::unique_ptr<SerialPort> port, QObject* messageContext,
                                 MessageSink showMessage, QuestionSink askQuestion)
    : m_session(session),
      m_port(std::move(port)),
      m_feedback(std::make_unique<WorkerFeedback>(*this, messageContext, std::move(showMessage),
                                                  std::move(askQuestion))) {}

OperationWorker::~OperationWorker() = default;

void OperationWorker::Run(const OperationRequest& request) { emit Finished(m_session.Run(request, *m_port, *m_feedback)); }

}  // namespace fw
