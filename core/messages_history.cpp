/*
 * Builds the German texts of the service history: the listed records, the result of checking the
 * chain of lines, and the comparison with the copies on the server. For a listing,
 * HistoryOperationName and HistoryOutcomeName translate the stored words, HistoryDevice and
 * HistoryFirmware label the numbers, and HistoryLine joins the finished pieces. The functions only
 * format what they are given; comparing and counting happen before the call, and no state is kept.
 */
#include "core/messages_history.h"

namespace fw::messages {

std::string HistoryContext(const std::string& file) { return "Servicechronik " + file; }

std::string HistoryNotWritten(const std::string& reason) {
  return "Eintrag in die Servicechronik nicht geschrieben: " + reason;
}

std::string HistoryNotUploaded(const std::string& reason) {
  return "Eintrag der Servicechronik nicht auf dem Server gespeichert: " + reason;
}

// Matches the whole word and its case, so "Backup" is as unknown as a misspelt word. The returned
// view points at a string literal and stays valid for the whole run.
std::string_view HistoryOperationName(std::string_view word) {
  if (word == "update") return "Update";
  if (word == "backup") return "Sicherung";
  if (word == "write") return "Datei schreiben";
  if (word == "self-update") return "Programm-Update";
  // An unknown word gives an empty view, which the caller has to test for; its data() is null, so
  // it must not be used as a C string.
  return {};
}

std::string_view HistoryOutcomeName(std::string_view word) {
  if (word == "completed") return "abgeschlossen";
  if (word == "failed") return "fehlgeschlagen";
  if (word == "cancelled") return "abgebrochen";
  if (word == "offline") return "ohne Serververbindung";
  if (word == "program-replaced") return "Programm ersetzt";
  return {};
}

std::string HistoryDevice(const std::string& deviceNumber) { return "Gerät " + deviceNumber; }

std::string HistoryFirmware(int version) { return "Firmware " + std::to_string(version); }

// Expects device and firmware with their labels already in place. Two spaces part the fields,
// because single spaces occur inside them, as in "2026-12-15 10:42" or "Gerät 00A1B2C3D4".
std::string HistoryLine(const std::string& localTime, const std::string& operation, const std::string& device,
                        const std::string& firmware, const std::string& outcome) {
  return localTime + "  " + operation + "  " + device + "  " + firmware + "  " + outcome;
}

std::string HistoryEmpty(const std::string& file) { return "Die Servicechronik hat noch keine Einträge (" + file + ")"; }

std::string HistoryNothingForDevice(const std::string& deviceNumber, const std::string& file) {
  return "Die Servicechronik hat keine Einträge für Gerät " + deviceNumber + " (" + file + ")";
}

std::string HistoryDeviceNumberInvalid(const std::string& text) {
  return "„" + text + "“ ist keine Gerätenummer (10 Hexadezimalziffern, etwa 00A1B2C3D4)";
}

std::string HistoryServerUnavailable(const std::string& reason) {
  return "Abgleich mit dem Server nicht möglich: " + reason;
}

std::string HistoryMissingOnServer(std::size_t line, const std::string& serverFile) {
  return "Eintrag in Zeile " + std::to_string(line) + " fehlt auf dem Server (" + serverFile + ")";
}

std::string HistoryDiffersFromServer(std::size_t line, const std::string& serverFile) {
  return "Eintrag in Zeile " + std::to_string(line) + " weicht von seiner Kopie auf dem Server ab (" + serverFile + ")";
}

// Names no line, unlike HistoryMissingOnServer and HistoryDiffersFromServer: the record exists
// only on the server, so there is no local line to point to.
std::string HistoryMissingHere(const std::string& serverFile) {
  return "Eintrag dieses PCs auf dem Server fehlt in der Servicechronik (" + serverFile + ")";
}

// Only 1 takes the singular; 0 gives "0 Einträge". The parentheses around the choice are needed
// because + binds more tightly than ?:.
std::string HistoryMatchesServer(std::size_t records) {
  return "Servicechronik stimmt mit dem Server überein: " + std::to_string(records) +
         (records == 1 ? " Eintrag" : " Einträge") + " mit Gerät verglichen";
}

std::string HistoryDiffersFromServerCount(std::size_t differences) {
  return "Servicechronik weicht vom Server ab: " + std::to_string(differences) +
         (differences == 1 ? " Unterschied" : " Unterschiede");
}

std::string HistoryIntact(std::size_t records, const std::string& file) {
  return "Servicechronik unversehrt: " + std::to_string(records) + (records == 1 ? " Eintrag" : " Einträge") +
         ", jeder verweist auf den vorigen (" + file + ")";
}

std::string HistoryBroken(std::size_t line, std::string_view why, const std::string& file) {
  return "Servicechronik nicht unversehrt: Zeile " + std::to_string(line) + " " + std::string(why) + " (" + file + ")";
}

// Says "ab Zeile" because the lines are chained: from the first break on, the later ones can no
// longer be vouched for.
std::string HistoryListedDespiteBreak(std::size_t line) {
  return "Hinweis: ab Zeile " + std::to_string(line) +
         " ist die Servicechronik nicht unversehrt; ferrowick history --verify sagt mehr";
}

}  // namespace fw::messages
