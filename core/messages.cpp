#include "core/messages.h"

namespace fw::messages {

std::string ServerError(int number) { return "Error " + std::to_string(number); }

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
