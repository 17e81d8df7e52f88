#include "cli/json_feedback.h"

#include "cli/cli_context.h"
#include "core/cancel.h"
#include "core/state.h"
#include "core/text.h"
#include "history/run_facts_json.h"

namespace fw {

void JsonLines::Write(const nlohmann::json& event) {
  // Server replies and device names may hold bytes that are no UTF-8; they
  // become U+FFFD rather than ending the stream with an exception.
  const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(m_mutex);
  std::fwrite(line.data(), 1, line.size(), m_out);
  std::fflush(m_out);
}

JsonFeedback::JsonFeedback(std::string_view command, std::FILE* out) : m_lines(std::make_shared<JsonLines>(out)) {
  Write({{"event", "start"},
         {"version", kJsonEventsVersion},
         {"command", std::string(command)},
         {"program", kProgramVersion},
         {"build", kProgramBuild}});
}

JsonFeedback::JsonFeedback(std::shared_ptr<JsonLines> lines, nlohmann::json tags)
    : m_lines(std::move(lines)), m_tags(std::move(tags)) {}

void JsonFeedback::Tag(const std::string& key, const nlohmann::json& value) {
  std::lock_guard lock(m_mutex);
  m_tags[key] = value;
}

void JsonFeedback::Emit(nlohmann::json event) {
  std::lock_guard lock(m_mutex);
  FlushProgress();
  Write(event);
}

void JsonFeedback::Write(const nlohmann::json& event) {
  if (m_tags.empty()) {
    m_lines->Write(event);
    return;
  }
  nlohmann::json tagged = event;
  for (const auto& [key, value] : m_tags.items()) tagged[key] = value;
  m_lines->Write(tagged);
}

void JsonFeedback::ShowMessage(std::string_view text, MessageKind kind) {
  std::lock_guard lock(m_mutex);
  if (m_finished) return;
  FlushProgress();
  // A message box holds the dialog until OK; the command line confirms it
  // at once and goes on, and the event says so.
  Write({{"event", "message"},
         {"kind", kind == MessageKind::kSuccess ? "info" : "error"},
         {"text", ShownSafely(text)},
         {"answer", "ok"}});
}

void JsonFeedback::Note(std::string_view detail) {
  std::lock_guard lock(m_mutex);
  if (m_finished) return;
  FlushProgress();
  // Texts quote the server and the device: a script that shows them gets
  // them as the terminal does, without bidi overrides or escape sequences.
  Write({{"event", "message"}, {"kind", "note"}, {"text", ShownSafely(detail)}});
}

void JsonFeedback::SetProgressStage(std::string_view stage) {
  std::lock_guard lock(m_mutex);
  if (m_finished) return;
  FlushProgress();
  m_stage = std::string(stage);
  m_placeIndex = 0;
  m_placeCount = 0;
  m_placeName.clear();
}

void JsonFeedback::SetProgressPlace(const ProgressPlace& place) {
  SetProgressStage(place.stage);
  std::lock_guard lock(m_mutex);
  m_placeIndex = place.index;
  m_placeCount = place.count;
  m_placeName = std::string(place.name);
}

void JsonFeedback::SetProgressName(std::string_view name) {
  std::lock_guard lock(m_mutex);
  m_placeName = std::string(name);
}

void JsonFeedback::SetProgressRange(std::uint64_t totalBytes) {
  std::lock_guard lock(m_mutex);
  if (m_finished) return;
  FlushProgress();
  m_total = totalBytes;
  m_pending = 0;
  m_written = 0;
  m_anyWritten = false;
  if (totalBytes > 0) ++m_transfer;
}

void JsonFeedback::SetProgressPosition(std::uint64_t doneBytes) {
  std::lock_guard lock(m_mutex);
  if (m_finished || m_total == 0) return;
  // Position 0 after a transfer hides the bar: the transfer is over, and
  // its last position must not be lost to the rate limit.
  if (doneBytes == 0) {
    FlushProgress();
    return;
  }
  // A position never goes back within one transfer, and never past its end.
  const std::uint64_t done = std::min(std::max(doneBytes, m_pending), m_total);
  m_pending = done;
  const auto now = std::chrono::steady_clock::now();
  if (done == m_total || !m_anyWritten || now - m_lastWrite >= kProgressInterval) WriteProgress(done);
}

void JsonFeedback::WriteProgress(std::uint64_t done) {
  if (m_anyWritten && done == m_written) return;
  nlohmann::json event = {
      {"event", "progress"}, {"stage", m_stage}, {"transfer", m_transfer}, {"done", done}, {"total", m_total}};
  if (m_placeIndex > 0) event["index"] = m_placeIndex;
  if (m_placeCount > 0) event["count"] = m_placeCount;
  if (!m_placeName.empty()) event["name"] = ShownSafely(m_placeName);
  Write(event);
  m_written = done;
  m_anyWritten = true;
  m_lastWrite = std::chrono::steady_clock::now();
}

void JsonFeedback::FlushProgress() {
  if (m_total > 0 && m_pending > 0) WriteProgress(m_pending);
}

void JsonFeedback::Result(int exitStatus, const nlohmann::json& facts) {
  std::lock_guard lock(m_mutex);
  if (m_finished) return;
  FlushProgress();
  nlohmann::json event = {{"event", "result"}, {"ok", exitStatus == 0}, {"exit", exitStatus}};
  if (facts.is_object()) {
    for (const auto& [key, value] : facts.items()) event[key] = value;
  }
  Write(event);
  m_finished = true;
}

nlohmann::json ReportFacts(const OperationReport& report) {
  nlohmann::json facts;
  AddFactJson(static_cast<const RunFacts&>(report), facts);
  facts["selfUpdate"] = std::string(SelfUpdateWord(report.selfUpdate));
  facts["logStoredAs"] = report.logStoredAs ? nlohmann::json(*report.logStoredAs) : nlohmann::json();
  if (const auto word = FirmwareWord(report.firmware); !word.empty()) facts["firmware"] = std::string(word);
  if (!report.firmwarePassedOver.empty()) facts["firmwarePassedOver"] = report.firmwarePassedOver;
  if (report.writeCheck) facts["writeCheck"] = FactJson(*report.writeCheck);
  facts["backup"] = report.backupFolder ? nlohmann::json{{"folder", *report.backupFolder},
                                                         {"files", FactValueJson(report.backupFiles)},
                                                         {"modules", FactValueJson(report.backupModules)}}
                                        : nlohmann::json();
  facts["upload"] = report.uploadFolder ? nlohmann::json{{"folder", *report.uploadFolder},
                                                         {"files", FactValueJson(report.uploadedFiles)}}
                                        : nlohmann::json();
  if (report.queued) facts["queued"] = true;
  if (report.outboxWaiting) facts["outboxWaiting"] = *report.outboxWaiting;
  return facts;
}

int FinalExitStatus(int exitCode) {
  const CancelToken& cancel = OperationCancel();
  if (cancel.IsRequested() && exitCode != kExitSuccess && cancel.RequestingSignal() != 0) {
    return ExitStatusForSignal(cancel.RequestingSignal());
  }
  return exitCode;
}

nlohmann::json PortsFacts(const std::vector<SerialPortInfo>& ports) {
  // Every field always there, empty where the system does not know it, so
  // a script need not guess which ones to expect. Adapter strings are data:
  // they get the escaping of every text from outside.
  nlohmann::json list = nlohmann::json::array();
  for (const SerialPortInfo& port : ports) {
    list.push_back({{"port", ShownSafely(port.path)},
                    {"stableName", ShownSafely(port.stableName)},
                    {"usbManufacturer", ShownSafely(port.usbManufacturer)},
                    {"usbProduct", ShownSafely(port.usbProduct)},
                    {"usbSerial", ShownSafely(port.usbSerial)},
                    {"description", ShownSafely(port.description)}});
  }
  return {{"ports", list}};
}

void EmitJsonResult(CliContext& context, const nlohmann::json& facts) {
  if (JsonFeedback* json = context.Terminal().Json()) json->Result(FinalExitStatus(context.exitCode), facts);
}

}  // namespace fw
