#include "core/messages_backup.h"

namespace fw::messages {

std::string ServerSettingsMissing(const std::string& reason) {
  constexpr std::string_view kNamed = "Servereinstellungen: ";
  const std::string_view shown = reason.rfind(kNamed, 0) == 0 ? std::string_view(reason).substr(kNamed.size()) : reason;
  return std::string(kServerSettingsMissing) + ":\n" + std::string(shown);
}

std::string TooManyBackupsInMinute(const std::string& stamp) {
  return "zu viele Sicherungen in der Minute " + stamp;
}

std::string TooManyLogsInMinute(const std::string& logName) {
  return "zu viele Gerätelogs in einer Minute: " + logName + " und alle Namen bis _99 stehen schon auf dem Server";
}

// ---- Outbox ----

std::string OutboxWaitingText(std::size_t items) {
  if (items == 1) return "1 Eintrag wartet im Postausgang auf den Server.";
  return std::to_string(items) + " Einträge warten im Postausgang auf den Server.";
}

std::string SummaryQueued(const std::string& serverFolder) {
  const std::string what = serverFolder.empty() ? "Log" : "Log und Sicherung " + serverFolder;
  return "Nicht hochgeladen, wartet im Postausgang: " + what;
}

std::string OutboxQueueFailed(const std::string& reason) {
  return "Log und Sicherung konnten nicht in den Postausgang gelegt werden: " + reason;
}

std::string OutboxItemUnreadable(const std::string& item) {
  return "Postausgang: " + item + " ist unvollständig oder beschädigt und bleibt liegen";
}

std::string OutboxItemNotSent(const std::string& item, const std::string& reason) {
  return "Postausgang: " + item + " nicht hochgeladen, bleibt liegen: " + reason;
}

std::string OutboxItemSent(const std::string& item) { return "Postausgang: " + item + " hochgeladen"; }

std::string OutboxFileNotConfirmed(const std::string& name) {
  return name + " steht nach dem Hochladen nicht mit seiner Größe auf dem Server";
}

std::string OutboxFileNotRegular(const std::string& path) {
  return path + ": keine gewöhnliche Datei (Verknüpfung, Ordner oder Gerät), wird nicht gelesen";
}

std::string OutboxFileOtherSize(const std::string& name, std::uint64_t onServer, std::uint64_t sent) {
  return name + " steht auf dem Server mit " + std::to_string(onServer) + " statt " + std::to_string(sent) + " Bytes";
}

std::string OutboxHeading(const std::string& folder) { return "Postausgang (" + folder + "):"; }

std::string OutboxEmpty(const std::string& folder) { return "Der Postausgang ist leer (" + folder + ")."; }

std::string OutboxLine(const std::string& created, const std::string& deviceFolder, const std::string& logName,
                       const std::string& backupName, std::size_t files, const std::string& host) {
  std::string what;
  if (!logName.empty()) what = "Log " + logName;
  if (!backupName.empty()) {
    if (!what.empty()) what += ", ";
    what += "Sicherung " + backupName + " (" + std::to_string(files) + (files == 1 ? " Datei)" : " Dateien)");
  }
  return created + "  Gerät " + deviceFolder + "  " + what + "  \u2192 " + host;
}

std::string OutboxLogStoredAs(const std::string& deviceFolder, const std::string& queuedName,
                              const std::string& storedName) {
  return "Log „" + queuedName + "“ von " + deviceFolder + " als „" + storedName +
         "“ abgelegt: der Name war auf dem Server schon vergeben.";
}

std::string OutboxSentText(std::size_t sent) {
  if (sent == 1) return "1 Eintrag aus dem Postausgang hochgeladen.";
  return std::to_string(sent) + " Einträge aus dem Postausgang hochgeladen.";
}

std::string OutboxTitle(const std::string& caption, std::size_t items) {
  return caption + " \u2013 " + OutboxWaitingText(items);
}

std::string BackupFolderFailed(const std::string& reason) { return "Sicherungsordner: " + reason; }

std::string BackupUploadFailed(const std::string& reason) { return "Upload: " + reason; }

}  // namespace fw::messages
