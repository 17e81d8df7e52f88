#include "core/messages_cli.h"

#include <algorithm>
#include <cstdio>

#include "core/messages_files.h"
#include "core/text.h"

namespace fw::messages {

std::string NoSuchModule(int index, int moduleCount) {
  return "Modul " + std::to_string(index) + " gibt es nicht: das Gerät hat " + std::to_string(moduleCount) + " Module";
}

std::string NoDisplay(const std::string& program) {
  return program + ": kein Bildschirm für den Dialog; stattdessen einen Befehl verwenden (siehe " + program + " --help)";
}

std::string InternalError(const std::string& what) { return "Interner Fehler: " + what; }

std::string EndCodeNotSent(std::uint8_t code, const std::string& reason) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::string hex = {'0', 'x', kDigits[code >> 4], kDigits[code & 0x0F]};
  return "Abschlusscode " + hex + " nicht an das FK gesendet: " + reason;
}

std::string ProgramNotStarted(const std::string& program, int errorNumber) {
  return program + " kann nicht gestartet werden: " + SystemReason(errorNumber);
}

std::string LogFileNotWritten(const std::string& path) {
  return "das Gerätelog kann nicht nach " + path + " geschrieben werden";
}

namespace {

std::string CountOf(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string BytesAndAttempts(std::uint64_t bytes, int attempts) {
  return "(" + CountOf(bytes, "Byte", "Bytes") + ", " +
         CountOf(static_cast<std::uint64_t>(attempts), "Versuch", "Versuche") + ")";
}

}  // namespace

std::string SummaryLogStored(std::string_view serverPath) {
  return "Gerätelog gespeichert als " + std::string(serverPath);
}

std::string SummaryFirmware(std::string_view name, std::uint64_t bytes, int attempts, bool written) {
  return std::string(written ? "Firmware geschrieben: " : "Firmware nicht geschrieben: ") + std::string(name) + " " +
         BytesAndAttempts(bytes, attempts);
}

std::string SummaryDroppedImage(std::string_view name, std::string_view source, std::uint64_t bytes, int attempts,
                                bool written) {
  return "Image " + std::string(name) + " aus " + std::string(source) +
         (written ? " geschrieben " : " nicht geschrieben ") + BytesAndAttempts(bytes, attempts);
}

std::string SummaryReadBack(bool verified) {
  return verified ? "Zurückgelesen: das FK hält das Image Byte für Byte"
                  : "Zurückgelesen: nicht bestätigt, dass das FK das Image hält";
}

std::string SummaryBackup(std::string_view folder, std::size_t fileCount) {
  return "Sicherung in " + std::string(folder) + ": " + CountOf(fileCount, "Datei", "Dateien");
}

std::string SummaryUploaded(std::string_view serverFolder, std::size_t uploadedCount, std::size_t fileCount) {
  const std::string count = uploadedCount == fileCount
                                ? CountOf(fileCount, "Datei", "Dateien")
                                : std::to_string(uploadedCount) + " von " + CountOf(fileCount, "Datei", "Dateien");
  return "Hochgeladen nach " + std::string(serverFolder) + ": " + count;
}

std::string IdentifyShown(const std::string& folder, int moduleCount, int firmwareVersion) {
  return "Ordner:   " + folder + "\nModule:   " + std::to_string(moduleCount) +
         "\nFirmware: " + std::to_string(firmwareVersion) + "\n";
}

std::string WriteImageFailed(const std::string& reason) { return "write-image: " + reason; }

std::string ProgramUpToDate(int build) { return "Build " + std::to_string(build) + " ist aktuell"; }

std::string UnknownCommand(std::string_view given, std::string_view closest,
                           const std::vector<std::string>& commands) {
  std::string text = "Unbekannter Befehl „" + ShownSafely(given) + "“.";
  if (!closest.empty()) text += " Meinten Sie „" + std::string(closest) + "“?";
  text += "\nBefehle:";
  for (const std::string& command : commands) text += " " + command;
  text += "\nMehr mit: ferrowick --help";
  return text;
}

std::string ClockDuration(std::chrono::seconds duration) {
  const long long total = std::max<long long>(0, duration.count());
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
  }
  return text;
}

std::string DryRunHeading(std::size_t imageCount) {
  if (imageCount == 0) return "Das Update würde keine Firmware schreiben.";
  return "Das Update würde " + std::to_string(imageCount) +
         (imageCount == 1 ? " Firmware-Datei" : " Firmware-Dateien") + " schreiben, in dieser Reihenfolge:";
}

std::string DryRunImage(std::size_t index, std::string_view name, std::optional<std::uint64_t> sizeBytes,
                        std::optional<std::string> headerTime) {
  std::string line = "  " + std::to_string(index) + ". " + std::string(name) + "  ";
  line += sizeBytes ? std::to_string(*sizeBytes) + " Bytes" : std::string("Größe unbekannt");
  line += headerTime ? ", Kopfzeit " + *headerTime : std::string(", Kopfzeit: Zeitpunkt des Downloads");
  return line;
}

std::string DryRunDeviceTakesNoFirmware(int firmwareVersion, int firstVersion) {
  return "Das Gerät hat Firmware-Version " + std::to_string(firmwareVersion) + " und nimmt erst ab Version " +
         std::to_string(firstVersion) + " Firmware vom Server.";
}

std::string ProgressRemaining(std::string_view duration) { return "noch " + std::string(duration); }

std::string RunDuration(std::chrono::seconds duration) { return "Dauer: " + ClockDuration(duration); }

}  // namespace fw::messages
