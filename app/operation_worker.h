#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "core/feedback.h"
#include "dialog/dialog_session.h"

namespace fw {

// Runs the dialog's operations on its own thread, one at a time, so the
// dialog keeps painting while the serial and server calls block. It owns the
// serial port; the session belongs to the dialog, which leaves it to the
// worker while an operation runs.
class OperationWorker : public QObject {
  Q_OBJECT

 public:
  // Shows a message in the dialog's thread and returns once the user has
  // confirmed it.
  using MessageSink = std::function<void(const QString& text, MessageKind kind)>;
  // Asks a Ja/Nein question in the dialog's thread; true for Ja.
  using QuestionSink = std::function<bool(const QString& question)>;

  // Without `askQuestion` every question is answered Nein.
  OperationWorker(DialogSession& session, std::unique_ptr<SerialPort> port, QObject* messageContext,
                  MessageSink showMessage, QuestionSink askQuestion = {});
  ~OperationWorker() override;

  // Runs one operation to its end. Called on the worker's thread.
  void Run(const fw::OperationRequest& request);

 signals:
  void ProgressRangeChanged(qulonglong totalBytes);
  void ProgressPositionChanged(qulonglong doneBytes);
  // The step in flight (a kStage word) and its number (0: none).
  void StageChanged(QString stage, int item);
  void Finished(fw::OperationOutcome outcome);

 private:
  class WorkerFeedback;

  DialogSession& m_session;
  std::unique_ptr<SerialPort> m_port;
  std::unique_ptr<WorkerFeedback> m_feedback;
};

}  // namespace fw
