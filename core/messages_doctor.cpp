#include "core/messages_doctor.h"

#include "core/messages_files.h"

namespace fw::messages {

std::string ProgramPathUnknown(const std::string& reason) {
  return "Programmdatei nicht auffindbar, kein Programm-Update möglich: " + reason;
}

// ---- doctor ----------------------------------------------------------------------
namespace {

std::string JoinedWithCommas(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace

std::string DoctorConfFix(const std::string& exampleFile) {
  return "ferrowick.conf anlegen oder berichtigen, Abschnitt [server]; Vorlage: " + exampleFile;
}

std::string DoctorReady() { return "Bereit für Update und Sicherung."; }

std::string DoctorNotReady(std::size_t failedCount) {
  return "Nicht bereit für Update und Sicherung: " + std::to_string(failedCount) + " Fehler.";
}

std::string DoctorPortPresent(const std::string& port, std::string_view source) {
  return "Schnittstelle " + port + " (" + std::string(source) + ") vorhanden";
}

std::string DoctorPortMissing(const std::string& port, std::string_view source) {
  return "Schnittstelle " + port + " (" + std::string(source) + ") gibt es nicht";
}

std::string DoctorPortMissingFix(const std::vector<std::string>& available) {
  const std::string found = available.empty() ? "keine gefunden" : "vorhanden: " + JoinedWithCommas(available);
  return "Adapter anstecken oder die richtige Schnittstelle mit --port oder in fk.ini angeben (" + found + ")";
}

std::string DoctorPortNotDevice(const std::string& port) {
  return port + " ist keine serielle Schnittstelle (keine Gerätedatei)";
}

std::string DoctorPortAccess(const std::string& port, const std::string& user, bool allowed) {
  return "Benutzer " + user + " darf " + port + (allowed ? " lesen und schreiben" : " nicht lesen und schreiben");
}

std::string DoctorRightsFix(const std::string& path) { return "Rechte prüfen: ls -l " + path; }

std::string DoctorPortGroup(const std::string& port, const std::string& group, const std::string& user, bool member) {
  return port + " gehört der Gruppe " + group + "; Benutzer " + user + (member ? " ist darin" : " ist nicht darin");
}

std::string DoctorJoinGroupFix(const std::string& group, const std::string& user) {
  return "sudo usermod -aG " + group + " " + user + ", dann neu anmelden";
}

std::string DoctorLogInAgainFix(const std::string& group, const std::string& user) {
  return user + " ist schon in der Gruppe " + group + " eingetragen: neu anmelden, damit es gilt";
}

std::string DoctorPortFree(const std::string& port, bool allSeen) {
  return port + " ist von keinem anderen Programm geöffnet" +
         (allSeen ? std::string() : " (nur die Programme dieses Benutzers einsehbar)");
}

std::string DoctorPortHeld(const std::string& port, const std::vector<std::string>& holders) {
  return port + " ist geöffnet von " + JoinedWithCommas(holders);
}

std::string DoctorPortProvidedBy(const std::string& port, const std::string& holder) {
  return port + " ist ein Pseudo-Terminal von " + holder;
}

std::string DoctorHolder(const std::string& program, long pid) {
  return program + " (PID " + std::to_string(pid) + ")";
}

std::string DoctorStopProgramFix(const std::string& program, long pid) {
  return program + " beenden (kill " + std::to_string(pid) + ")";
}

std::string DoctorLowLatencyRefused(int errorNumber) {
  return "niedrige Latenz vom Treiber abgelehnt (" + SystemReason(errorNumber) + ")";
}

std::string DoctorSettingsRead(const std::string& file, const std::string& port, const std::string& backupFolder) {
  return file + " gelesen: Schnittstelle " + port + ", Sicherungsordner " + backupFolder;
}

std::string DoctorSettingsWillBeCreated(const std::string& file, const std::string& port,
                                        const std::string& backupFolder) {
  return file + " fehlt und wird beim nächsten Start mit den Vorgaben angelegt: Schnittstelle " + port +
         ", Sicherungsordner " + backupFolder;
}

std::string DoctorSettingsNotCreatable(const std::string& file) {
  return file + " fehlt und kann nicht angelegt werden: der Ordner ist nicht beschreibbar";
}

std::string DoctorSettingsUnreadable(const std::string& file, const std::string& reason) {
  return file + " ist nicht lesbar: " + reason;
}

std::string DoctorConfFound(const std::string& file, std::string_view how) {
  return "Servereinstellungen aus " + file + " (" + std::string(how) + ")";
}

std::string DoctorConfPrivate(const std::string& file) { return file + " ist nur für den Eigentümer lesbar"; }

std::string DoctorConfReadableByOthers(const std::string& file) {
  return file + " enthält Passwörter und ist für andere Benutzer lesbar";
}

std::string DoctorChmodFix(const std::string& file) { return "chmod 600 " + file; }

std::string DoctorServerReachable(const std::string& host, int port) {
  return "Server " + host + ":" + std::to_string(port) + " erreichbar";
}

std::string DoctorServerUnreachable(const std::string& host, int port, const std::string& reason) {
  return "Server " + host + ":" + std::to_string(port) + " nicht erreichbar (" + reason + ")";
}

std::string DoctorServerFix(const std::string& file) {
  return "Netzwerk prüfen, host und port in " + file + " prüfen";
}

std::string DoctorLoginAccepted(std::string_view account, const std::string& user) {
  return std::string(account) + " " + user + ": Anmeldung angenommen";
}

std::string DoctorLoginRefused(std::string_view account, const std::string& user, const std::string& reason) {
  return std::string(account) + " " + user + ": Anmeldung abgelehnt (" + reason + ")";
}

std::string DoctorLoginFix(const std::string& userKey, const std::string& passwordKey, const std::string& file) {
  return userKey + " und " + passwordKey + " in " + file + " prüfen";
}

std::string DoctorKeyReadable(const std::string& keyId) {
  return "öffentlicher Schlüssel des Herausgebers lesbar (Schlüssel-ID " + keyId + ")";
}

std::string DoctorKeyBroken(const std::string& reason) {
  return "update_public_key ist kein minisign-Schlüssel: " + reason;
}

std::string DoctorKeysReadable(const std::string& keyIds, std::size_t count) {
  return count == 1 ? DoctorKeyReadable(keyIds)
                    : std::to_string(count) + " öffentliche Schlüssel des Herausgebers lesbar (Schlüssel-IDs " + keyIds + ")";
}

std::string DoctorKeyListStored(long version, const std::string& keyIds) {
  return "Schlüsselliste des Herausgebers Version " + std::to_string(version) + " gespeichert (Schlüssel-IDs " + keyIds +
         ")";
}

std::string ServerFormKeyIds(const std::string& keyIds, std::size_t count) {
  return (count == 1 ? "Schlüssel-ID: " : "Schlüssel-IDs: ") + keyIds;
}

std::string ServerFormKeysInvalid(const std::string& reason) { return "Schlüssel ungültig: " + reason; }

std::string DoctorProgramFolderWritable(const std::string& folder) {
  return "Programmordner " + folder + " beschreibbar: Programm-Update möglich";
}

std::string DoctorProgramFolderNotWritable(const std::string& folder) {
  return "Programmordner " + folder + " nicht beschreibbar: Programm-Update nicht möglich";
}

std::string DoctorProgramFolderFix(const std::string& user) {
  return "das Programm in einen Ordner legen, in den " + user + " schreiben darf, oder als Paket installieren";
}

std::string DoctorDeviceIdentified(const std::string& folder, int firmware, int modules) {
  return "Gerät " + folder + " meldet sich: Firmware " + std::to_string(firmware) + ", " + std::to_string(modules) +
         (modules == 1 ? " Modul" : " Module");
}

std::string DoctorDeviceSilent(const std::string& reason) { return "Gerät meldet sich nicht: " + reason; }

std::string DoctorConfSearched(const std::string& places) { return "gesucht in: " + places; }

std::string DoctorConfAclPrivate(const std::string& file) {
  return file + " ist nur für den Eigentümer, SYSTEM und die Administratoren lesbar";
}

std::string DoctorConfAclShared(const std::string& file, const std::vector<std::string>& readers) {
  std::string names;
  for (const std::string& reader : readers) names += (names.empty() ? "" : ", ") + reader;
  return file + " enthält Passwörter und ist auch für " + names + " lesbar";
}

std::string DoctorConfAclUnknown(const std::string& file, const std::string& reason) {
  return "Zugriffsliste von " + file + " nicht lesbar (" + reason + "): ob andere Benutzer die Passwörter lesen können, ist ungeprüft";
}

std::string DoctorProgramFolderFixWindows(const std::string& user) {
  return "ferrowick.exe und ferrowick.com in einen Ordner legen, in den " + user +
         " schreiben darf (etwa C:\\Ferrowick, nicht unter C:\\Program Files)";
}

std::string DoctorIcaclsFix(const std::string& file, const std::string& owner, const std::vector<std::string>& removed) {
  std::string line = "icacls \"" + file + "\" /inheritance:r";
  for (const std::string& account : removed) line += " /remove:g " + account;
  return line + " /grant:r \"" + owner + ":F\" *S-1-5-18:F *S-1-5-32-544:F";
}

}  // namespace fw::messages
