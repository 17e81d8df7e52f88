#include "core/messages.h"

#include <algorithm>

#include "core/feedback.h"

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace fw::messages {

namespace {

std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : ", ") + key;
  return text;
}

}  // namespace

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

std::string ReadBackModuleCount(int before, int after) {
  return "das FK meldet " + std::to_string(after) + " Module, erwartet waren " + std::to_string(before + 1) +
         " (vorher " + std::to_string(before) + "): das Image ist kein neues Modul geworden";
}

std::string ReadBackModuleUnread(int index, std::string_view reason) {
  return "Modul " + std::to_string(index) + " konnte nicht zurückgelesen werden: " + std::string(reason);
}

std::string ReadBackDiffers(int index, std::size_t offset, std::optional<std::uint8_t> written,
                            std::optional<std::uint8_t> read, std::size_t moduleBytes, std::size_t imageBytes) {
  auto shown = [](std::optional<std::uint8_t> byte) {
    if (!byte) return std::string("-");
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", *byte);
    return std::string(text);
  };
  return "Modul " + std::to_string(index) + " weicht ab Byte " + std::to_string(offset) +
         " vom Image ab (geschrieben " + shown(written) + ", gelesen " + shown(read) + "; Modul " +
         std::to_string(moduleBytes) + " Bytes, Image " + std::to_string(imageBytes) + " Bytes)";
}

std::string ConfMissingKeys(const std::string& file, const std::vector<std::string>& keys, const std::string& searched,
                            const std::vector<std::string>& outside) {
  std::string text = "Servereinstellungen: in " + file + " fehlt unter [server] " + JoinKeys(keys);
  if (!outside.empty()) text += " (" + JoinKeys(outside) + " steht außerhalb von [server])";
  return text + " (gesucht: " + searched + ")";
}

std::string ConfUnreadable(const std::string& file, const std::string& reason) {
  return "Servereinstellungen: " + file + " kann nicht gelesen werden: " + reason;
}

std::string ConfIsFolder(const std::string& place) {
  return "Servereinstellungen: " + place + " ist ein Ordner, keine Datei";
}

std::string ConfNamedFileMissing(const std::string& place) {
  return "Servereinstellungen: " + place + " gibt es nicht";
}

std::string ConfNotFound(const std::string& placesSearched) {
  return "Servereinstellungen: keine ferrowick.conf gefunden; gesucht in " + placesSearched +
         ". Eine Datei mit --server-config DATEI oder der Umgebungsvariablen FERROWICK_CONFIG angeben";
}

std::string ConfLine(const std::string& file, int lineNumber) { return file + " Zeile " + std::to_string(lineNumber); }

std::string ConfLineFault(const std::string& where, std::string_view fault) {
  return "Servereinstellungen: " + where + ": " + std::string(fault);
}

std::string ConfKeyOutsideServer(const std::string& where, const std::string& key) {
  return "Servereinstellungen: " + where + ": „" + key + "“ steht außerhalb von [server] und wird nicht beachtet";
}

std::string ConfUnknownKey(const std::string& file, const std::string& key) {
  return "Servereinstellungen: " + file + ": unbekannter Schlüssel „" + key + "“ wird nicht beachtet";
}

std::string ConfBadValue(const std::string& file, const std::string& key, std::string_view what) {
  return "Servereinstellungen: " + file + ": " + key + " muss " + std::string(what) + " sein, nicht";
}

std::string ConfReadableByOthers(const std::string& file) {
  return "Servereinstellungen: " + file + " enthält Passwörter und ist für andere Benutzer lesbar; chmod 600 " + file +
         " schützt sie";
}

std::string ConfReadableByOthersWindows(const std::string& file, const std::vector<std::string>& readers,
                                        const std::string& icaclsLine) {
  std::string names;
  for (const std::string& reader : readers) names += (names.empty() ? "" : ", ") + reader;
  return "Servereinstellungen: " + file + " enthält Passwörter und ist auch für " + names + " lesbar; " + icaclsLine +
         " schützt sie";
}

std::string ConfIncompleteUpdateAccount(const std::string& file, const std::vector<std::string>& missingKeys) {
  return "Servereinstellungen: " + file +
         ": update_user, update_password und update_public_key gehören zusammen (alle drei oder keiner); es fehlt " +
         JoinKeys(missingKeys);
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

std::string SystemReason(int errorNumber) {
  switch (errorNumber) {
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOENT: return "nicht vorhanden";
    case ENODEV:
    case ENXIO: return "Gerät nicht vorhanden";
    case EBUSY: return "belegt";
    case EEXIST: return "existiert bereits";
    case EISDIR: return "ist ein Ordner";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case ENOSPC: return "kein Platz mehr auf dem Datenträger";
#ifdef EDQUOT  // POSIX only; Windows reports a full quota as ENOSPC
    case EDQUOT: return "Speicherkontingent erschöpft";
#endif
    case EROFS: return "Dateisystem nur lesbar";
    case EIO: return "Ein-/Ausgabefehler";
    case ENOTTY: return "keine serielle Schnittstelle";
    case ENAMETOOLONG: return "Name zu lang";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "kein Speicher frei";
    case EAGAIN: return "vorübergehend nicht verfügbar";
    case EINTR: return "unterbrochen";
    case ETIMEDOUT: return "Zeitüberschreitung";
    case EXDEV: return "liegt auf einem anderen Dateisystem";
    case ETXTBSY: return "Programmdatei in Benutzung";
    case ELOOP: return "zu viele symbolische Verknüpfungen";
    case EFBIG: return "Datei zu groß";
    default: return "Systemfehler " + std::to_string(errorNumber) + " (" + std::strerror(errorNumber) + ")";
  }
}

std::string FileLargerThan(std::size_t bytes) { return "größer als " + std::to_string(bytes) + " Bytes"; }

std::string DoctorSettingsShortenFix(const std::string& file) {
  return "den Wert in " + file + " auf höchstens 40 Zeichen kürzen (etwa einen kürzeren Ordner wählen)";
}

std::string SettingsValueTooLong(std::string_view what, std::size_t characters, std::size_t limit) {
  return std::string(what) + " ist " + std::to_string(characters) + " Zeichen lang; erlaubt sind höchstens " +
         std::to_string(limit) + " (es wird nicht gekürzt, sonst landete die Sicherung in einem anderen Ordner)";
}

std::string SettingsFileNotCreated(const std::string& file, const std::string& reason) {
  return file + " kann nicht angelegt werden: " + reason + "; es gelten die Vorgaben";
}

std::string StopPending(std::string_view stage, int item) {
  if (stage == kStageModuleRead) {
    return item > 0 ? "Wird angehalten, sobald Modul " + std::to_string(item) + " gelesen ist …"
                    : "Wird angehalten, sobald das Modul gelesen ist …";
  }
  if (stage == kStageImageWrite) return "Wird angehalten, sobald der laufende Block geschrieben ist …";
  return "Wird angehalten, sobald der laufende Schritt an einer sicheren Stelle ist …";
}

std::string StopPendingTitle(const std::string& title, const std::string& pending) { return title + " – " + pending; }

std::string OwnFolderNotEntered(const std::string& folder, const std::string& reason) {
  return "Der Arbeitsordner " + folder + " kann nicht angelegt oder betreten werden: " + reason +
         "; es gilt der aktuelle Arbeitsordner";
}

std::string SettingsFileUnreadable(const std::string& file, const std::string& reason) {
  return file + " kann nicht gelesen werden: " + reason + "; es gelten die Vorgaben";
}

std::string NoByteAfter(long long milliseconds) {
  return "keine Antwort nach " + std::to_string(milliseconds) + " ms";
}

std::string NoByteAfterAt(long long milliseconds, std::size_t byteNumber, std::size_t byteCount) {
  return NoByteAfter(milliseconds) + " bei Byte " + std::to_string(byteNumber) + " von " + std::to_string(byteCount);
}

std::string DeviceDidNotAnswer(const std::string& command, const std::string& expected, long long milliseconds) {
  return "das Gerät hat " + command + " nicht beantwortet (kein " + expected + " innerhalb von " +
         std::to_string(milliseconds) + " ms)";
}

std::string DeviceAnsweredOther(const std::string& reply, const std::string& command, const std::string& expected) {
  return "das Gerät hat " + command + " mit " + reply + " statt " + expected + " beantwortet";
}

std::string ContextModule(int index) { return "Modul " + std::to_string(index); }

std::string IdentifyFailedDetail(const std::string& reason) { return "Kennung: " + reason; }

std::string IdentifyNoMarker(const std::string& bytesReceived) {
  return "kein 0xCF unter den empfangenen Bytes: " + bytesReceived;
}

std::string IdentifyRecordBroken(const std::string& reason) { return "Kennungsdatensatz: " + reason; }

std::string FileStep(std::string_view step, const std::string& path) { return std::string(step) + " " + path; }

std::string FileWriteAt(const std::string& path, std::size_t byteOffset) {
  return "schreiben " + path + " bei Byte " + std::to_string(byteOffset);
}

std::string FileMove(const std::string& from, const std::string& to) { return "umbenennen " + from + " in " + to; }

std::string FileLink(const std::string& from, const std::string& to) {
  return "zweiten Namen " + to + " für " + from + " anlegen";
}

std::string SelfUpdateDetail(const std::string& reason) { return "Programm-Update: " + reason; }

std::string SelfUpdateOffer(const std::string& fileName, long serverBuild, int ownBuild) {
  return "Programm-Update: der Server bietet " + fileName + " (Build " + std::to_string(serverBuild) +
         "), dies ist Build " + std::to_string(ownBuild);
}

std::string SelfUpdateInstalledJustNow(const std::string& fileName, int ownBuild) {
  return "Programm-Update: " + fileName + " wurde eben installiert, meldet aber Build " + std::to_string(ownBuild) +
         "; Dateiname und Build-Nummer des Programms stimmen nicht überein";
}

std::string SelfUpdateFolderBusy(const std::string& folder) {
  return "ein anderer Ferrowick-Prozess ersetzt gerade das Programm in " + folder;
}

std::string ProgramFileGone(const std::string& path) {
  return "die Programmdatei " + path + " wurde ersetzt oder entfernt";
}

std::string BytesReceivedOf(std::size_t received, std::size_t expected) {
  return std::to_string(received) + " von " + std::to_string(expected) + " Bytes empfangen";
}

std::string SignedForAnotherFile(const std::string& trustedComment) {
  return "der signierte Kommentar nennt eine andere Datei: " + trustedComment;
}

std::string NotBase64Of(std::string_view what, std::size_t bytes) {
  return std::string(what) + " ist kein gültiges Base64 von " + std::to_string(bytes) + " Bytes";
}

std::string SignedWithOtherKey(const std::string& keyId, const std::string& expectedKeyId) {
  return "signiert mit Schlüssel " + keyId + ", erwartet Schlüssel " + expectedKeyId;
}

std::string SignedWithUntrustedKey(const std::string& keyId, const std::string& trustedKeyIds) {
  return "signiert mit Schlüssel " + keyId + ", vertraut werden nur die Schlüssel " + trustedKeyIds;
}

std::string TooManyPublicKeys(std::size_t given, std::size_t allowed) {
  return "update_public_key nennt " + std::to_string(given) + " Schlüssel, höchstens " + std::to_string(allowed) +
         " sind erlaubt";
}

std::string NotAKeyId(const std::string& text) {
  return "„" + text + "“ ist keine Schlüssel-ID (bis zu 16 Hex-Ziffern, wie minisign sie zeigt)";
}

std::string KeyListLine(std::size_t lineNumber, std::string_view why) {
  return "Schlüsselliste, Zeile " + std::to_string(lineNumber) + ": " + std::string(why);
}

std::string KeyListAdopted(long version, const std::string& keyIds) {
  return "Programm-Update: neue Schlüsselliste Version " + std::to_string(version) + " übernommen (Schlüssel " +
         keyIds + ")";
}

std::string StoredFileUnreadable(const std::string& path) {
  return path + " ist beschädigt; die Datei prüfen oder aus einer Sicherung zurückholen";
}

std::string BadBuildField(const std::string& field) {
  return "der signierte Kommentar hat keine gültige Build-Nummer: " + field;
}

std::string SignedBuildNotTheName(const std::string& fileName, long signedBuild, long nameBuild) {
  return "Programm-Update abgebrochen: " + fileName + " ist als Build " + std::to_string(signedBuild) +
         " signiert, der Dateiname nennt Build " + std::to_string(nameBuild) + "; das Programm bleibt unverändert.";
}

std::string ReleaseBelowFloor(const std::string& fileName, long build, long floor) {
  return "Programm-Update abgebrochen: " + fileName + " (Build " + std::to_string(build) +
         ") ist älter als die mindestens verlangte Version (Build " + std::to_string(floor) +
         "); das Programm bleibt unverändert.";
}

std::string ReleaseWithoutBuildBelowFloor(const std::string& fileName, long floor) {
  return "Programm-Update abgebrochen: " + fileName +
         " nennt in seiner Signatur keine Build-Nummer und gilt daher als älter als die mindestens verlangte Version "
         "(Build " + std::to_string(floor) + "); das Programm bleibt unverändert.";
}

std::string MinBuildAboveBuild(const std::string& fileName, long build, long minBuild) {
  return "Programm-Update abgebrochen: " + fileName + " ist Build " + std::to_string(build) +
         ", verlangt aber mindestens Build " + std::to_string(minBuild) + "; das Programm bleibt unverändert.";
}

std::string MinBuildWithoutBuild(const std::string& fileName) {
  return "Programm-Update abgebrochen: die Signatur von " + fileName +
         " nennt eine Mindestversion (min-build:), aber keine Build-Nummer (build:); das Programm bleibt unverändert.";
}

std::string FileExistsKept(const std::string& path) { return path + " gibt es schon; die Datei bleibt, wie sie ist"; }

std::string NoSuchModule(int index, int moduleCount) {
  return "Modul " + std::to_string(index) + " gibt es nicht: das Gerät hat " + std::to_string(moduleCount) + " Module";
}

std::string NoDisplay(const std::string& program) {
  return program + ": kein Bildschirm für den Dialog; stattdessen einen Befehl verwenden (siehe " + program + " --help)";
}

std::string InternalError(const std::string& what) { return "Interner Fehler: " + what; }

std::string ProgramPathUnknown(const std::string& reason) {
  return "Programmdatei nicht auffindbar, kein Programm-Update möglich: " + reason;
}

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

std::string_view ServerFailureText(ServerFailure failure) {
  switch (failure) {
    case ServerFailure::kConnectionRefused:
      return "Der Server nimmt keine Verbindung an — läuft er, stimmen Host und Port?";
    case ServerFailure::kHostUnknown:
      return "Der Servername ist unbekannt — stimmt der Host in ferrowick.conf, besteht eine Netzverbindung?";
    case ServerFailure::kTimeout:
      return "Der Server antwortet nicht rechtzeitig — Netzverbindung prüfen und später erneut versuchen.";
    case ServerFailure::kLoginRefused:
      return "Der Server lehnt die Anmeldung ab — Benutzer und Passwort in ferrowick.conf prüfen.";
    case ServerFailure::kTls:
      return "Die verschlüsselte Verbindung kam nicht zustande — tls und tls_ca_file in ferrowick.conf und das Zertifikat des Servers prüfen.";
    case ServerFailure::kNoAccess:
      return "Datei oder Ordner fehlt auf dem Server, oder das Konto darf dort nicht lesen oder schreiben — die Rechte des Kontos prüfen lassen.";
    case ServerFailure::kMissing:
      return "Datei oder Ordner fehlt auf dem Server.";
    case ServerFailure::kNoRight:
      return "Das Konto darf das auf dem Server nicht — die Rechte des Kontos prüfen lassen.";
    case ServerFailure::kAlreadyExists:
      return "Auf dem Server steht schon eine Datei dieses Namens; der Server ersetzt sie nicht.";
    case ServerFailure::kDiskFull:
      return "Auf dem Server ist kein Platz mehr (Speicher oder Kontingent voll) — beim Betreiber des Servers Platz schaffen lassen.";
    case ServerFailure::kConnectionLost:
      return "Die Verbindung zum Server ist abgerissen — Netzverbindung prüfen und erneut versuchen.";
    case ServerFailure::kIncomplete:
      return "Die Übertragung brach vor dem Ende ab — erneut versuchen.";
    case ServerFailure::kDataConnection:
      return "Die Datenverbindung zum Server kam nicht zustande — Firewall und passiven Modus prüfen.";
    case ServerFailure::kServerBusy:
      return "Der Server hat die Verbindung beendet (überlastet oder zu viele Anmeldungen) — später erneut versuchen.";
    case ServerFailure::kServerFault:
      return "Der Server meldet einen Fehler bei sich — später erneut versuchen oder den Betreiber fragen.";
    case ServerFailure::kNameRefused:
      return "Der Server lehnt den Namen ab — die Rechte des Kontos prüfen lassen.";
    case ServerFailure::kCommandRefused:
      return "Der Server kennt oder erlaubt diesen Schritt nicht — den Betreiber des Servers fragen.";
    case ServerFailure::kOther:
      break;
  }
  return "Der Austausch mit dem Server schlug fehl — erneut versuchen; Einzelheiten stehen im Protokoll (--trace).";
}

std::string ServerSettingsMissing(const std::string& reason) {
  constexpr std::string_view kNamed = "Servereinstellungen: ";
  const std::string_view shown = reason.rfind(kNamed, 0) == 0 ? std::string_view(reason).substr(kNamed.size()) : reason;
  return std::string(kServerSettingsMissing) + ":\n" + std::string(shown);
}

std::string BytesReceived(std::uint64_t received, const std::string& expected) {
  return "(" + std::to_string(received) + " von " + expected + " Bytes erhalten)";
}

std::string FtpStepLogin(const std::string& user) { return "Anmeldung als " + user; }
std::string FtpStepMakeFolder(const std::string& name) { return "Ordner " + name + " anlegen"; }
std::string FtpStepEnterFolder(const std::string& name) { return "in Ordner " + name + " wechseln"; }
std::string FtpStepStore(const std::string& name) { return name + " speichern"; }
std::string FtpStepDelete(const std::string& name) { return name + " löschen"; }
std::string FtpStepRename(const std::string& name) { return name + " umbenennen"; }
std::string FtpStepDownload(const std::string& name) { return name + " herunterladen"; }
std::string FtpStepList(const std::string& command) { return "Ordner auflisten (" + command + ")"; }
std::string FtpStepBackFrom(const std::string& folder) { return "Ordner auflisten: zurück aus " + folder; }

std::string ServerHoldsBytes(std::uint64_t held, std::uint64_t sent) {
  return "der Server hat " + std::to_string(held) + " von " + std::to_string(sent) + " Bytes";
}
std::string NotAPlainFolderName(const std::string& shownName) { return "kein einfacher Ordnername: " + shownName; }
std::string NotAPlainFileName(const std::string& shownName) { return "kein einfacher Dateiname: " + shownName; }
std::string LogUploadDetail(const std::string& reason) { return "Log-Upload: " + reason; }

std::string LocalBackupFolderUnreadable(const std::string& folder, const std::string& reason) {
  return "lokaler Sicherungsordner " + folder + ": " + reason;
}

std::string BinTooLarge(const std::string& name, std::size_t bytes) {
  return name + ": eine bin-Datei von " + std::to_string(bytes) +
         " Bytes ist zu groß für ein Speichermodul (höchstens 8191)";
}

std::string FileIsEmpty(const std::string& name) { return name + ": die Datei ist leer"; }

std::string E2pWithoutPrefix(const std::string& name, std::size_t bytes) {
  return name + ": einer e2p-Datei von " + std::to_string(bytes) + " Bytes fehlt ihr 4-Byte-Vorspann";
}

std::string E2pUnknownSizeCode(const std::string& name, int code) {
  return name + ": der Größencode " + std::to_string(code) + " ist unbekannt, die Datenlänge also auch";
}

std::string E2pShort(const std::string& name, std::size_t announced, std::size_t held) {
  return name + ": kündigt " + std::to_string(announced) + " Datenbytes an, enthält aber nur " + std::to_string(held);
}

std::string NotAnImageExtension(const std::string& name, const std::string& extension) {
  return name + ": nur bin- und e2p-Dateien werden als Image geschrieben (diese hat " +
         (extension.empty() ? std::string("keine Endung") : "die Endung „" + extension + "“") + ")";
}

std::string FirmwarePassedOver(const std::string& name, const std::string& reason) {
  return "Firmware: " + name + " übergangen: " + reason;
}

std::string FirmwareNameNotPlain(const std::string& name) {
  return "Firmware: " + name + " übergangen: der Name enthält Steuer- oder Trennzeichen";
}

std::string FirmwareFolderPassedOver(const std::string& name) { return "Firmware: Ordner " + name + " übergangen"; }

std::string NoFirmwareInstalled(const std::string& reason) { return "keine Firmware installiert: " + reason; }

std::string ImageNameTooLong(std::size_t length, std::size_t limit) {
  return "Der Name (--name) hat " + std::to_string(length) + " Zeichen, der Kopf des Image fasst höchstens " +
         std::to_string(limit) + "; es wurde nichts gesendet";
}

std::string NoFirmwareAccount(const std::string& deviceFolder) {
  return "Auf dem Server gibt es für das Gerät " + deviceFolder +
         " kein Firmware-Konto (oder es lehnt die Anmeldung ab): keine Firmware installiert.";
}

std::string ImageNotWritten(const std::string& name, const std::string& reason) {
  return "Image " + name + " nicht geschrieben: " + reason;
}

std::string BlockRefusedTimes(int sendings, const std::string& lastAnswer) {
  return std::to_string(sendings) + " mal abgelehnt, zuletzt mit " + lastAnswer;
}

std::string ImageTooShort(std::size_t bytes) {
  return "ein Image von " + std::to_string(bytes) + " Bytes ist zu kurz (mindestens 2)";
}

std::string ImageTooLong(std::size_t bytes) {
  return "ein Image von " + std::to_string(bytes) + " Bytes passt nicht in die 24-Bit-Länge (höchstens 16777215)";
}

std::string ImageHeaderNotSent(const std::string& reason) { return "Kopf: " + reason; }

std::string ImageHeaderNotAnswered(const std::string& reason) { return "keine Antwort auf den Kopf: " + reason; }

std::string ImageHeaderAnsweredOther(const std::string& answer) {
  return "das Gerät hat den Kopf mit " + answer + " statt 0xA0 oder 0xA5 beantwortet";
}

std::string TooManyBackupsInMinute(const std::string& stamp) {
  return "zu viele Sicherungen in der Minute " + stamp;
}

std::string TooManyLogsInMinute(const std::string& logName) {
  return "zu viele Gerätelogs in einer Minute: " + logName + " und alle Namen bis _99 stehen schon auf dem Server";
}

std::string PortNoPermission(const std::string& port, DialoutHint hint) {
  std::string text = port + " kann nicht geöffnet werden: keine Berechtigung";
  if (hint == DialoutHint::kJoinGroup) {
    text += " (der Benutzer muss in der Gruppe dialout sein: sudo usermod -aG dialout $USER, danach neu anmelden)";
  }
  return text;
}

std::string PortBusy(const std::string& port) {
  return port + " kann nicht geöffnet werden: die Schnittstelle ist belegt, ein anderes Programm hält sie";
}

std::string PortMissing(const std::string& port, int errorNumber) {
  return port + " kann nicht geöffnet werden: keine solche Schnittstelle (" + SystemReason(errorNumber) + ")";
}

std::string PortNotSerial(const std::string& port) {
  return port + " kann nicht geöffnet werden: keine serielle Schnittstelle";
}

std::string PortOpenFailed(const std::string& port, int errorNumber) {
  return port + " kann nicht geöffnet werden: " + SystemReason(errorNumber);
}

std::string PortStepFailed(const std::string& port, std::string_view step, int errorNumber) {
  return port + ": " + std::string(step) + ": " + SystemReason(errorNumber);
}

// The numbers are Windows' own (winerror.h); they are spelled out here so
// that the catalogue stays free of system headers and builds everywhere.
std::string SystemReasonWin32(std::uint32_t errorCode) {
  switch (errorCode) {
    case 2: return "nicht vorhanden";                                  // ERROR_FILE_NOT_FOUND
    case 3: return "Pfad nicht vorhanden";                             // ERROR_PATH_NOT_FOUND
    case 5: return "Zugriff verweigert";                               // ERROR_ACCESS_DENIED
    case 6: return "ungültiges Handle";                                // ERROR_INVALID_HANDLE
    case 8:
    case 14: return "kein Speicher frei";                              // ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY
    case 21: return "Gerät nicht bereit";                              // ERROR_NOT_READY
    case 22: return "das Gerät kennt den Befehl nicht";                // ERROR_BAD_COMMAND
    case 31: return "das Gerät funktioniert nicht";                    // ERROR_GEN_FAILURE
    case 32: return "von einem anderen Programm belegt";               // ERROR_SHARING_VIOLATION
    case 80:
    case 183: return "existiert bereits";                              // ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS
    case 87: return "ungültiger Parameter";                            // ERROR_INVALID_PARAMETER
    case 112: return "kein Platz mehr auf dem Datenträger";            // ERROR_DISK_FULL
    case 121: return "Zeitüberschreitung";                             // ERROR_SEM_TIMEOUT
    case 123: return "ungültiger Name";                                // ERROR_INVALID_NAME
    case 995: return "abgebrochen";                                    // ERROR_OPERATION_ABORTED
    case 1117: return "Ein-/Ausgabefehler am Gerät";                   // ERROR_IO_DEVICE
    case 1167: return "Gerät nicht angeschlossen";                     // ERROR_DEVICE_NOT_CONNECTED
    default: return "Windows-Fehler " + std::to_string(errorCode);
  }
}

std::string PortOpenFailedWin32(const std::string& port, std::uint32_t errorCode) {
  switch (errorCode) {
    // Windows answers "access denied" when another program holds the port.
    case 5:
    case 32: return PortBusy(port);
    case 2:
    case 3:
    case 123:
    case 1167: return port + " kann nicht geöffnet werden: keine solche Schnittstelle (" + SystemReasonWin32(errorCode) + ")";
    default: return port + " kann nicht geöffnet werden: " + SystemReasonWin32(errorCode);
  }
}

std::string PortStepFailedWin32(const std::string& port, std::string_view step, std::uint32_t errorCode) {
  return port + ": " + std::string(step) + ": " + SystemReasonWin32(errorCode);
}

std::string PortLineSettingsRefused(const std::string& port) {
  return port + ": der Treiber nimmt 8N1 ohne Flusssteuerung nicht an";
}

std::string PortWriteStalled(const std::string& port, long long milliseconds) {
  return port + ": Schreiben hängt: " + std::to_string(milliseconds) + " ms lang kein Byte abgenommen";
}

std::string PortHungUp(const std::string& port) {
  return port + ": die Leitung wurde getrennt (Gerät abgezogen?)";
}

std::string TraceFileIncomplete(const std::string& file) {
  return "Protokolldatei " + file + " ist unvollständig: Schreiben fehlgeschlagen (Datenträger voll?)";
}

std::string TraceFileNotWritable(const std::string& file) {
  return "Protokolldatei " + file + " kann nicht geschrieben werden; es wird kein Protokoll geführt.";
}

std::string RecordFileNotWritable(const std::string& file) {
  return "Aufzeichnungsdatei " + file + " kann nicht geschrieben werden; es wird nichts aufgezeichnet.";
}

std::string RecordFileIncomplete(const std::string& file) {
  return "Aufzeichnungsdatei " + file + " ist unvollständig: Schreiben fehlgeschlagen (Datenträger voll?)";
}

namespace {

// The span of local times an image header holds, as the user reads it.
constexpr std::string_view kImageHeaderSpan = "1980-01-01 00:00:00 bis 2235-12-31 23:59:59 Ortszeit";

}  // namespace

std::string FirmwareFileUnfit(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes) {
  const std::string limit = sizeBytes < 2 ? "mindestens 2 Bytes" : "höchstens " + std::to_string(maxBytes) + " Bytes";
  return std::string(fileName) + ": " + std::to_string(sizeBytes) + " Bytes, ein Image hat " + limit;
}

std::string FirmwareTimeBroughtIntoRange(std::string_view fileName, std::string_view serverTime,
                                         std::string_view sentTime) {
  return "Firmware " + std::string(fileName) + ": die Serverzeit " + std::string(serverTime) + " liegt außerhalb " +
         std::string(kImageHeaderSpan) + "; gesendet wird " + std::string(sentTime);
}

std::string DroppedFileTimeOutOfRange(std::string_view fileName, std::string_view shownTime) {
  return std::string(fileName) + ": die Änderungszeit " + std::string(shownTime) + " liegt außerhalb " +
         std::string(kImageHeaderSpan) + ", die ein Image tragen kann";
}

std::string WriteImageTimeOutOfRange(std::string_view givenTime, std::string_view shownTime) {
  return "write-image: --time " + std::string(givenTime) + " (" + std::string(shownTime) + ") liegt außerhalb " +
         std::string(kImageHeaderSpan) + ", die ein Image tragen kann";
}

std::string WriteImageTimeImpossible(std::string_view givenTime) {
  return "write-image: --time " + std::string(givenTime) + ": dieses Datum oder diese Uhrzeit gibt es nicht";
}

std::string BackupFileNotUploaded(std::string_view fileName) {
  return "nicht hochgeladen: " + std::string(fileName);
}

std::string DownloadSizeMismatch(std::string_view fileName, std::uint64_t receivedBytes, std::string_view source,
                                 std::uint64_t expectedBytes) {
  return "Download von " + std::string(fileName) + ": " + std::to_string(receivedBytes) + " Bytes empfangen, " +
         std::string(source) + " " + std::to_string(expectedBytes) + " Bytes";
}

std::string DownloadSizesDisagree(std::string_view fileName, std::uint64_t listedBytes, std::uint64_t reportedBytes) {
  return "Download von " + std::string(fileName) + ": " + std::string(kSizeFromListing) + " " +
         std::to_string(listedBytes) + " Bytes, " + std::string(kSizeFromSizeReply) + " " +
         std::to_string(reportedBytes) + " Bytes";
}

std::string DownloadSizeUnknown(std::string_view fileName) {
  return "Download von " + std::string(fileName) +
         ": weder die Dateiliste noch SIZE nennt eine Größe; eine Datei unbekannter Länge wird nicht verwendet";
}

std::string DownloadLargerThanBuffer(std::string_view fileName, std::uint64_t sizeBytes, std::string_view source,
                                     std::uint64_t bufferBytes) {
  return "Download von " + std::string(fileName) + ": " + std::string(source) + " " + std::to_string(sizeBytes) +
         " Bytes, der Übertragungspuffer fasst " + std::to_string(bufferBytes) + " Bytes";
}

std::string DownloadOverflowsBuffer(std::string_view fileName, std::uint64_t bufferBytes) {
  return "Download von " + std::string(fileName) + ": mehr als die " + std::to_string(bufferBytes) +
         " Bytes des Übertragungspuffers";
}

// ---- Session start: a line still busy ----------------------------------------------
std::string DeviceStillSending(long long seconds) {
  return "Das Gerät sendet noch Daten einer abgebrochenen Übertragung (seit " + std::to_string(seconds) +
         " s ohne Pause); es wurde nichts an das Gerät gesendet.\nBitte etwas warten und es erneut versuchen "
         "oder das Gerät neu starten.";
}

std::string DiscardedBeforeSession(std::size_t byteCount) {
  return std::to_string(byteCount) + " Bytes einer abgebrochenen Übertragung vor dem Sitzungsbeginn verworfen";
}

// ---- Interruptions ---------------------------------------------------------------
std::string CancelModulesSaved(std::string_view folder, const std::vector<std::string>& files) {
  std::string text = "gesichert in " + std::string(folder) + ":";
  for (std::size_t i = 0; i < files.size(); ++i) text += (i == 0 ? " " : ", ") + files[i];
  return text;
}

std::string CancelModulesNotSaved(const std::vector<int>& indexes) {
  std::string text = "nicht gesichert: Modul";
  for (std::size_t i = 0; i < indexes.size(); ++i) text += (i == 0 ? " " : ", ") + std::to_string(indexes[i]);
  return text;
}

std::string CancelImagesInstalled(int count) {
  return std::to_string(count) + (count == 1 ? " Firmware-Image" : " Firmware-Images") +
         " vollständig installiert, die übrigen nicht";
}

std::string CancelReport(const std::vector<std::string>& lines) {
  std::string text(kCancelled);
  for (const auto& line : lines) text += "\n- " + line;
  return text;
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

// ---- Paths, console and access lists on every platform ---------------------------------

std::string TraceFileRefused(const std::string& file) {
  return "Protokolldatei " + file + " kann nicht geschrieben werden; ohne Protokoll beginnt der Lauf nicht.";
}

std::string TraceAndRecordSameFile(const std::string& file) {
  return "Protokoll (--trace) und Aufzeichnung (--record) nennen dieselbe Datei " + file +
         "; jedes braucht eine eigene, sonst beginnt der Lauf nicht.";
}

std::string RecordFileRefused(const std::string& file) {
  return "Aufzeichnungsdatei " + file + " kann nicht geschrieben werden; ohne Aufzeichnung beginnt der Lauf nicht.";
}

std::string FolderNotFound(const std::string& folder) { return "Ordner " + folder + " gibt es nicht"; }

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

std::string HistoryContext(const std::string& file) { return "Servicechronik " + file; }

std::string HistoryNotWritten(const std::string& reason) {
  return "Eintrag in die Servicechronik nicht geschrieben: " + reason;
}

std::string HistoryNotUploaded(const std::string& reason) {
  return "Eintrag der Servicechronik nicht auf dem Server gespeichert: " + reason;
}

std::string_view HistoryOperationName(std::string_view word) {
  if (word == "update") return "Update";
  if (word == "backup") return "Sicherung";
  if (word == "write") return "Datei schreiben";
  if (word == "self-update") return "Programm-Update";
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

std::string HistoryLine(const std::string& localTime, const std::string& operation, const std::string& device,
                        const std::string& firmware, const std::string& outcome) {
  return localTime + "  " + operation + "  " + device + "  " + firmware + "  " + outcome;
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

std::string HistoryMissingHere(const std::string& serverFile) {
  return "Eintrag dieses PCs auf dem Server fehlt in der Servicechronik (" + serverFile + ")";
}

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

std::string HistoryListedDespiteBreak(std::size_t line) {
  return "Hinweis: ab Zeile " + std::to_string(line) +
         " ist die Servicechronik nicht unversehrt; ferrowick history --verify sagt mehr";
}

std::string BackupFolderFailed(const std::string& reason) { return "Sicherungsordner: " + reason; }

std::string BackupUploadFailed(const std::string& reason) { return "Upload: " + reason; }

std::string ServerCheckHeading(const std::string& host, int port, bool tlsRequired, const std::string& source) {
  return "Server " + host + ":" + std::to_string(port) + " (TLS " + (tlsRequired ? "erforderlich" : "aus") +
         ", Einstellungen aus " + source + ")";
}

std::string ServerCheckLine(std::string_view account, const std::string& user, bool reachable, bool loginAccepted,
                            bool tlsInUse) {
  const auto yesNo = [](bool value) { return value ? "ja" : "nein"; };
  return std::string(account) + " " + user + ": Server erreichbar " + yesNo(reachable) + ", Anmeldung angenommen " +
         yesNo(loginAccepted) + ", TLS " + yesNo(tlsInUse);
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

std::string SessionLimitWaiting(int sessions) {
  if (sessions <= 0) return "Der Server lässt im Moment keine weitere Verbindung zu – warte, bis eine frei wird …";
  return "Der Server lässt nur " + std::to_string(sessions) + (sessions == 1 ? " Verbindung" : " Verbindungen") +
         " zugleich zu – warte, bis eine frei wird …";
}

std::string SessionLimitOutlasted(std::chrono::seconds waited) {
  const long long seconds = waited.count();
  if (seconds < 1) {
    return "Der Server lässt im Moment keine weitere Verbindung zu (alle erlaubten Verbindungen sind belegt) — "
           "später erneut versuchen oder beim Betreiber mehr gleichzeitige Verbindungen für dieses Konto erfragen.";
  }
  const long long minutes = (seconds + 30) / 60;
  const std::string span = seconds < 90 ? std::to_string(seconds) + (seconds == 1 ? " Sekunde" : " Sekunden")
                                        : std::to_string(minutes) + " Minuten";
  return "Der Server ließ " + span +
         " lang keine weitere Verbindung zu — später erneut versuchen oder beim Betreiber mehr gleichzeitige "
         "Verbindungen für dieses Konto erfragen.";
}

std::string SessionGateWaiting(int sessions) {
  return "Warte auf eine freie Serververbindung (dieses Programm öffnet höchstens " + std::to_string(sessions) +
         " zugleich) …";
}

}  // namespace fw::messages

// ---- Station ---------------------------------------------------------------------------
namespace fw::messages {

std::string StationDeviceFailed(std::string_view reason) { return "Fehler: " + std::string(reason); }

std::string StationOutputFolderRefused(std::string_view option, const std::string& path, const std::string& reason) {
  return "station: " + std::string(option) + " nimmt hier einen Ordner für eine Datei je Gerät; " + path + ": " +
         reason;
}

std::string StationPortTwice(const std::string& port) {
  return "station: Schnittstelle " + port + " doppelt genannt";
}

std::string StationWatching(const std::string& place) {
  return "Warte auf Geräte (" + place + "); Strg+C beendet die Station";
}

std::string StationWatchFolderUnreadable(const std::string& folder, const std::string& reason) {
  return "Ordner " + folder + " nicht lesbar: " + reason;
}

std::string StationFiles(std::size_t files) {
  return std::to_string(files) + (files == 1 ? " Datei" : " Dateien");
}

std::string StationImages(std::size_t written, std::size_t offered) {
  if (written == offered) return std::to_string(written) + (written == 1 ? " Image" : " Images");
  return std::to_string(written) + " von " + std::to_string(offered) + " Images";
}

std::string StationTotals(std::size_t devices, std::size_t completed) {
  return "Station: " + std::to_string(devices) + (devices == 1 ? " Gerät, " : " Geräte, ") +
         std::to_string(completed) + " fertig";
}

std::string StationNotCompleted(const std::vector<std::string>& devices) {
  std::string text = "Nicht fertig: ";
  for (std::size_t i = 0; i < devices.size(); ++i) text += (i == 0 ? "" : ", ") + devices[i];
  return text;
}

}  // namespace fw::messages
