#include "core/messages.h"

namespace fw::messages {

std::string ServerError(int number) { return "Error " + std::to_string(number); }

std::string LogBrokenOff(std::string_view reason) {
  return "Gerätelog brach ab und wurde nicht gespeichert (" + std::string(reason) + ")";
}

std::string ImageBlockAbandoned(std::string_view imageName, std::size_t block) {
  return "Image " + std::string(imageName) + ": Block " + std::to_string(block) +
         " vom FK abgebrochen, Schreiben beendet";
}

std::string ImageBlockRefusedTooOften(std::string_view imageName, std::size_t block, int sendings) {
  return "Image " + std::string(imageName) + ": Block " + std::to_string(block) + " " + std::to_string(sendings) +
         "-mal abgelehnt, Schreiben beendet";
}

std::string DroppedFileTooLarge(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes) {
  return std::string(fileName) + ": " + std::to_string(sizeBytes) + " Bytes sind zu groß für ein Image (höchstens " +
         std::to_string(maxBytes) + " Bytes)";
}

std::string ServerFormValueNotWritable(const std::string& key) {
  return "Das Feld " + key +
         " enthält einen Zeilenumbruch oder ein Anführungszeichen, das ferrowick.conf so nicht aufnehmen kann.";
}

std::string ServerCheckLoginFailed(std::string_view account, const std::string& user) {
  return "Anmeldung fehlgeschlagen: " + std::string(account) + " " + user;
}

std::string ServerSettingsTarget(const std::string& file) { return "Gespeichert wird in " + file; }

std::string ServerSettingsHiddenByEnvironment(const std::string& file) {
  return "Hinweis: $FERROWICK_CONFIG nennt " + file +
         "; solange die Variable gesetzt ist, gilt jene Datei und nicht die hier gespeicherte.";
}

std::string ServerSettingsHiddenByWorkingFolder(const std::string& file) {
  return "Hinweis: " + file +
         " im Arbeitsordner wird zuerst gelesen; solange es sie gibt, gilt sie und nicht die hier gespeicherte.";
}

std::string ServerSettingsNotSaved(const std::string& file, const std::string& detail) {
  return "Servereinstellungen konnten nicht in " + file + " gespeichert werden:\n" + detail;
}

std::string ServerSettingsNotInEffect(const std::string& detail) {
  return "Servereinstellungen gespeichert, aber nicht in Kraft:\n" + detail;
}

std::string TraceFileNotWritable(const std::string& file) {
  return "Protokolldatei " + file + " kann nicht geschrieben werden; es wird kein Protokoll geführt.";
}

}  // namespace fw::messages
