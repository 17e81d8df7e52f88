#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "app/dialog_services.h"
#include "core/clock.h"
#include "core/feedback.h"
#include "core/trace.h"

namespace fw {

// Runs the dialog's operations on its own thread, one at a time, so the
// dialog keeps painting while the serial and server calls block. It owns the
// serial port; the program state belongs to the dialog, which leaves it to
// the worker while an operation runs.
class OperationWorker : public QObject {
  Q_OBJECT

 public:
  // Shows a message in the dialog's thread and returns once the user has
  // confirmed it.
  using MessageSink = std::function<void(const QString& text, MessageKind kind)>;

  OperationWorker(ProgramState& state, const ServerSettings* server, std::string serverSettingsError,
                  std::unique_ptr<SerialPort> port, OperationRunner runner, QObject* messageContext,
                  MessageSink showMessage, TraceLog* trace = nullptr);
  ~OperationWorker() override;

  // Takes the server settings saved while the dialog runs. Called on the
  // worker's thread, between operations.
  void UseServerSettings(const ServerSettings* server, std::string serverSettingsError);

  // Runs one operation to its end. Called on the worker's thread.
  void Run(const fw::OperationRequest& request);

 signals:
  void ProgressRangeChanged(qulonglong totalBytes);
  void ProgressPositionChanged(qulonglong doneBytes);
  void Finished(fw::OperationOutcome outcome);

 private:
  class WorkerFeedback;

  ProgramState& m_state;
  const ServerSettings* m_server;
  std::string m_serverSettingsError;
  std::unique_ptr<SerialPort> m_port;
  OperationRunner m_runner;
  SystemClock m_clock;
  TraceLog* m_trace;
  std::unique_ptr<WorkerFeedback> m_feedback;
};

}  // namespace fw
