/*
 * Builds the German texts for work with the server: faults in ferrowick.conf, program updates and
 * their signatures, transfers, the connection check and waiting for a free connection. The caller
 * has already found the fault and passes names, numbers and reasons; the functions choose the
 * wording and, where it matters, singular or plural. ServerFailureText maps a failure class to
 * advice for the user, while the FtpStep functions name the step that was under way. Two small
 * helpers, JoinKeys and WaitedSpan, are shared by several messages. No state is kept between
 * calls.
 */
#include "core/messages_server.h"

namespace fw::messages {

namespace {

// Puts the comma before a key once the text has content, so none is left at either end: {"host",
// "user"} gives "host, user", and an empty list gives an empty string.
std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : ", ") + key;
  return text;
}

}  // namespace

// Expects at least one missing key, since the sentence ends in that list. With keys {"host",
// "user"} and outside {"host"} it reads "... fehlt unter [server] host, user (host steht außerhalb
// von [server]) (gesucht: ...)".
std::string ConfMissingKeys(const std::string& file, const std::vector<std::string>& keys, const std::string& searched,
                            const std::vector<std::string>& outside) {
  std::string text = "Servereinstellungen: in " + file + " fehlt unter [server] " + JoinKeys(keys);
  // Without this test an empty list would leave a bracket that names no key.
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

// placesSearched goes in as finished text, so the caller joins the places itself.
std::string ConfNotFound(const std::string& placesSearched) {
  return "Servereinstellungen: keine ferrowick.conf gefunden; gesucht in " + placesSearched +
         ". Eine Datei mit --server-config DATEI oder der Umgebungsvariablen FERROWICK_CONFIG angeben";
}

std::string ConfLine(const std::string& file, int lineNumber) { return file + " Zeile " + std::to_string(lineNumber); }

std::string ConfLineFault(const std::string& where, std::string_view fault) {
  return "Servereinstellungen: " + where + ": " + std::string(fault);
}

// For a key that stands in the wrong section; ConfUnknownKey is the text for a name that is not
// known at all. Both say that the key is ignored, so they suit a note and not an abort.
std::string ConfKeyOutsideServer(const std::string& where, const std::string& key) {
  return "Servereinstellungen: " + where + ": „" + key + "“ steht außerhalb von [server] und wird nicht beachtet";
}

std::string ConfUnknownKey(const std::string& file, const std::string& key) {
  return "Servereinstellungen: " + file + ": unbekannter Schlüssel „" + key + "“ wird nicht beachtet";
}

// The sentence stops after "nicht" on purpose: the value that was found has to be added behind it.
// With key "port" and what "eine Zahl" it ends in "port muss eine Zahl sein, nicht".
std::string ConfBadValue(const std::string& file, const std::string& key, std::string_view what) {
  return "Servereinstellungen: " + file + ": " + key + " muss " + std::string(what) + " sein, nicht";
}

// The file appears twice, once in the finding and once in the command to type. Mode 600 leaves
// reading and writing to the owner alone.
std::string ConfReadableByOthers(const std::string& file) {
  return "Servereinstellungen: " + file + " enthält Passwörter und ist für andere Benutzer lesbar; chmod 600 " + file +
         " schützt sie";
}

// The Windows counterpart of ConfReadableByOthers: it names the accounts that can read the file
// and takes the repair command ready-made. Call it with at least one reader, or the sentence has a
// gap after "für".
std::string ConfReadableByOthersWindows(const std::string& file, const std::vector<std::string>& readers,
                                        const std::string& icaclsLine) {
  std::string names;
  for (const std::string& reader : readers) names += (names.empty() ? "" : ", ") + reader;
  return "Servereinstellungen: " + file + " enthält Passwörter und ist auch für " + names + " lesbar; " + icaclsLine +
         " schützt sie";
}

// The three key names are written out in the text and must follow any renaming of the keys.
// missingKeys should hold one or two of them, since having none of the three is allowed.
std::string ConfIncompleteUpdateAccount(const std::string& file, const std::vector<std::string>& missingKeys) {
  return "Servereinstellungen: " + file +
         ": update_user, update_password und update_public_key gehören zusammen (alle drei oder keiner); es fehlt " +
         JoinKeys(missingKeys);
}

// Takes the name of the field and not its value, so a password typed into the form does not show
// up in the message.
std::string ServerFormValueNotWritable(const std::string& key) {
  return "Das Feld " + key +
         " enthält einen Zeilenumbruch oder ein Anführungszeichen, das ferrowick.conf so nicht aufnehmen kann.";
}

std::string ServerCheckLoginFailed(std::string_view account, const std::string& user) {
  return "Anmeldung fehlgeschlagen: " + std::string(account) + " " + user;
}

std::string ServerSettingsTarget(const std::string& file) { return "Gespeichert wird in " + file; }

// Covers the case where saving works but another file wins through the environment variable.
// ServerSettingsHiddenByWorkingFolder says the same for a file in the working folder, which is
// read first.
std::string ServerSettingsHiddenByEnvironment(const std::string& file) {
  return "Hinweis: $FERROWICK_CONFIG nennt " + file +
         "; solange die Variable gesetzt ist, gilt jene Datei und nicht die hier gespeicherte.";
}

std::string ServerSettingsHiddenByWorkingFolder(const std::string& file) {
  return "Hinweis: " + file +
         " im Arbeitsordner wird zuerst gelesen; solange es sie gibt, gilt sie und nicht die hier gespeicherte.";
}

// Nothing new is stored in this case, whereas ServerSettingsNotInEffect is for settings that are
// stored but not active. The detail starts on a line of its own and may therefore be a full
// message.
std::string ServerSettingsNotSaved(const std::string& file, const std::string& detail) {
  return "Servereinstellungen konnten nicht in " + file + " gespeichert werden:\n" + detail;
}

std::string ServerSettingsNotInEffect(const std::string& detail) {
  return "Servereinstellungen gespeichert, aber nicht in Kraft:\n" + detail;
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

// bytes is the length after decoding, not the number of characters in the text: 32 bytes, for
// example, take 44 Base64 characters with padding.
std::string NotBase64Of(std::string_view what, std::size_t bytes) {
  return std::string(what) + " ist kein gültiges Base64 von " + std::to_string(bytes) + " Bytes";
}

std::string SignedWithOtherKey(const std::string& keyId, const std::string& expectedKeyId) {
  return "signiert mit Schlüssel " + keyId + ", erwartet Schlüssel " + expectedKeyId;
}

// For a choice of several accepted keys, passed as one joined text; SignedWithOtherKey is for a
// single expected key.
std::string SignedWithUntrustedKey(const std::string& keyId, const std::string& trustedKeyIds) {
  return "signiert mit Schlüssel " + keyId + ", vertraut werden nur die Schlüssel " + trustedKeyIds;
}

std::string TooManyPublicKeys(std::size_t given, std::size_t allowed) {
  return "update_public_key nennt " + std::to_string(given) + " Schlüssel, höchstens " + std::to_string(allowed) +
         " sind erlaubt";
}

// Sixteen hex digits hold a 64-bit ID; shorter input is allowed by the wording.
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

// Both builds are long, so swapped arguments would compile without notice: first the one from the
// signature, then the one from the file name. 120 and 121 read "als Build 120 signiert, der
// Dateiname nennt Build 121".
std::string SignedBuildNotTheName(const std::string& fileName, long signedBuild, long nameBuild) {
  return "Programm-Update abgebrochen: " + fileName + " ist als Build " + std::to_string(signedBuild) +
         " signiert, der Dateiname nennt Build " + std::to_string(nameBuild) + "; das Programm bleibt unverändert.";
}

// Meant for a build smaller than floor; the comparison is the caller's, and nothing is checked
// here.
std::string ReleaseBelowFloor(const std::string& fileName, long build, long floor) {
  return "Programm-Update abgebrochen: " + fileName + " (Build " + std::to_string(build) +
         ") ist älter als die mindestens verlangte Version (Build " + std::to_string(floor) +
         "); das Programm bleibt unverändert.";
}

// Needs its own wording because there is no build number to print; the missing number counts as
// older than the floor, so such a file is turned down too.
std::string ReleaseWithoutBuildBelowFloor(const std::string& fileName, long floor) {
  return "Programm-Update abgebrochen: " + fileName +
         " nennt in seiner Signatur keine Build-Nummer und gilt daher als älter als die mindestens verlangte Version "
         "(Build " + std::to_string(floor) + "); das Programm bleibt unverändert.";
}

// Here the release contradicts itself: with build 120 and minBuild 130 it demands a newer program
// than it contains. ReleaseBelowFloor is different, as its floor is passed in separately from the
// release's own build.
std::string MinBuildAboveBuild(const std::string& fileName, long build, long minBuild) {
  return "Programm-Update abgebrochen: " + fileName + " ist Build " + std::to_string(build) +
         ", verlangt aber mindestens Build " + std::to_string(minBuild) + "; das Programm bleibt unverändert.";
}

std::string MinBuildWithoutBuild(const std::string& fileName) {
  return "Programm-Update abgebrochen: die Signatur von " + fileName +
         " nennt eine Mindestversion (min-build:), aber keine Build-Nummer (build:); das Programm bleibt unverändert.";
}

// The switch has no default, so a compiler that checks enum switches can warn when a new failure
// class has no text. Without a case it still gets the general sentence at the end. The views point
// at literals and stay valid.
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
    // Names both causes because this class leaves open which one applies; kMissing and kNoRight
    // are the classes for a cause that is certain.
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
    // Leaves the switch for the general advice below, the same text that a value without a case
    // reaches.
    case ServerFailure::kOther:
      break;
  }
  return "Der Austausch mit dem Server schlug fehl — erneut versuchen; Einzelheiten stehen im Protokoll (--trace).";
}

// Unlike BytesReceivedOf, this takes the expected size as text, so it need not be a number, and it
// sets the whole in parentheses for use behind another message.
std::string BytesReceived(std::uint64_t received, const std::string& expected) {
  return "(" + std::to_string(received) + " von " + expected + " Bytes erhalten)";
}

// This and the other FtpStep texts are fragments without a closing mark, so that a reason can
// follow them.
std::string FtpStepLogin(const std::string& user) { return "Anmeldung als " + user; }

std::string FtpStepMakeFolder(const std::string& name) { return "Ordner " + name + " anlegen"; }

std::string FtpStepEnterFolder(const std::string& name) { return "in Ordner " + name + " wechseln"; }

std::string FtpStepStore(const std::string& name) { return name + " speichern"; }

std::string FtpStepDelete(const std::string& name) { return name + " löschen"; }

std::string FtpStepRename(const std::string& name) { return name + " umbenennen"; }

std::string FtpStepDownload(const std::string& name) { return name + " herunterladen"; }

// Shows the command that was sent, which tells apart attempts to list the same folder in different
// ways, as in "Ordner auflisten (MLSD)".
std::string FtpStepList(const std::string& command) { return "Ordner auflisten (" + command + ")"; }

std::string FtpStepBackFrom(const std::string& folder) { return "Ordner auflisten: zurück aus " + folder; }

std::string ServerHoldsBytes(std::uint64_t held, std::uint64_t sent) {
  return "der Server hat " + std::to_string(held) + " von " + std::to_string(sent) + " Bytes";
}

// The name is inserted unchanged here and in NotAPlainFileName, so control characters have to be
// made printable before the call.
std::string NotAPlainFolderName(const std::string& shownName) { return "kein einfacher Ordnername: " + shownName; }

std::string NotAPlainFileName(const std::string& shownName) { return "kein einfacher Dateiname: " + shownName; }

std::string LogUploadDetail(const std::string& reason) { return "Log-Upload: " + reason; }

std::string LocalBackupFolderUnreadable(const std::string& folder, const std::string& reason) {
  return "lokaler Sicherungsordner " + folder + ": " + reason;
}

// source is set directly before the expected size and must read on into that number. With 100
// received and 120 expected the text is "100 Bytes empfangen, SOURCE 120 Bytes".
std::string DownloadSizeMismatch(std::string_view fileName, std::uint64_t receivedBytes, std::string_view source,
                                 std::uint64_t expectedBytes) {
  return "Download von " + std::string(fileName) + ": " + std::to_string(receivedBytes) + " Bytes empfangen, " +
         std::string(source) + " " + std::to_string(expectedBytes) + " Bytes";
}

// Needs no source argument, because the two sizes come from fixed places: the listing first, then
// the SIZE reply. Swapped arguments would blame the wrong one.
std::string DownloadSizesDisagree(std::string_view fileName, std::uint64_t listedBytes, std::uint64_t reportedBytes) {
  return "Download von " + std::string(fileName) + ": " + std::string(kSizeFromListing) + " " +
         std::to_string(listedBytes) + " Bytes, " + std::string(kSizeFromSizeReply) + " " +
         std::to_string(reportedBytes) + " Bytes";
}

std::string DownloadSizeUnknown(std::string_view fileName) {
  return "Download von " + std::string(fileName) +
         ": weder die Dateiliste noch SIZE nennt eine Größe; eine Datei unbekannter Länge wird nicht verwendet";
}

// Here source belongs to sizeBytes, the argument before it, while in DownloadSizeMismatch it
// belongs to the argument after it.
std::string DownloadLargerThanBuffer(std::string_view fileName, std::uint64_t sizeBytes, std::string_view source,
                                     std::uint64_t bufferBytes) {
  return "Download von " + std::string(fileName) + ": " + std::string(source) + " " + std::to_string(sizeBytes) +
         " Bytes, der Übertragungspuffer fasst " + std::to_string(bufferBytes) + " Bytes";
}

// Names only the capacity, since the total is not known when more data arrives than fits.
// DownloadLargerThanBuffer covers the case where a size was announced.
std::string DownloadOverflowsBuffer(std::string_view fileName, std::uint64_t bufferBytes) {
  return "Download von " + std::string(fileName) + ": mehr als die " + std::to_string(bufferBytes) +
         " Bytes des Übertragungspuffers";
}

std::string ServerCheckHeading(const std::string& host, int port, bool tlsRequired, const std::string& source) {
  return "Server " + host + ":" + std::to_string(port) + " (TLS " + (tlsRequired ? "erforderlich" : "aus") +
         ", Einstellungen aus " + source + ")";
}

// Three bools in a row are easy to mix up: reachable, loginAccepted, tlsInUse. With true, false,
// true the line ends in "Server erreichbar ja, Anmeldung angenommen nein, TLS ja".
std::string ServerCheckLine(std::string_view account, const std::string& user, bool reachable, bool loginAccepted,
                            bool tlsInUse) {
  const auto yesNo = [](bool value) { return value ? "ja" : "nein"; };
  return std::string(account) + " " + user + ": Server erreichbar " + yesNo(reachable) + ", Anmeldung angenommen " +
         yesNo(loginAccepted) + ", TLS " + yesNo(tlsInUse);
}

std::string SessionLimitWaiting(int sessions) {
  // Zero or less means that the number of allowed connections is not known, so the sentence does
  // without one.
  if (sessions <= 0) return "Der Server lässt im Moment keine weitere Verbindung zu – warte, bis eine frei wird …";
  return "Der Server lässt nur " + std::to_string(sessions) + (sessions == 1 ? " Verbindung" : " Verbindungen") +
         " zugleich zu – warte, bis eine frei wird …";
}

namespace {

// "1 Sekunde", "45 Sekunden", "10 Minuten".
std::string WaitedSpan(std::chrono::seconds waited) {
  const long long seconds = waited.count();
  // Rounds to the nearest minute: 149 seconds give 179 / 60 = 2, and 150 give 180 / 60 = 3.
  // Starting at 90 makes the smallest result 120 / 60 = 2, so the plural is right without a test;
  // 89 still shows as seconds.
  if (seconds >= 90) return std::to_string((seconds + 30) / 60) + " Minuten";
  return std::to_string(seconds) + (seconds == 1 ? " Sekunde" : " Sekunden");
}

}  // namespace

std::string SessionLimitOutlasted(std::chrono::seconds waited) {
  // Below one second there was no real wait, and "0 Sekunden lang" would read oddly, so this text
  // leaves the span out.
  if (waited.count() < 1) {
    return "Der Server lässt im Moment keine weitere Verbindung zu (alle erlaubten Verbindungen sind belegt) — "
           "später erneut versuchen oder beim Betreiber mehr gleichzeitige Verbindungen für dieses Konto erfragen.";
  }
  return "Der Server ließ " + WaitedSpan(waited) +
         " lang keine weitere Verbindung zu — später erneut versuchen oder beim Betreiber mehr gleichzeitige "
         "Verbindungen für dieses Konto erfragen.";
}

// This limit is the program's own, while SessionLimitWaiting is about the server's. They need
// different remedies, so the texts must not be exchanged.
std::string SessionGateWaiting(int sessions) {
  return "Warte auf eine freie Serververbindung (dieses Programm öffnet höchstens " + std::to_string(sessions) +
         " zugleich) …";
}

// Points to --server-sessions because the user can raise this limit; SessionLimitOutlasted sends
// the user to the server's operator instead. The plural forms from WaitedSpan fit both after "In"
// and before "lang".
std::string SessionGateOutlasted(int sessions, std::chrono::seconds waited) {
  return "In " + WaitedSpan(waited) + " wurde keine der " + std::to_string(sessions) +
         " Serververbindungen frei, die dieses Programm zugleich öffnet — erneut versuchen oder mehr Verbindungen "
         "zulassen (--server-sessions).";
}

}  // namespace fw::messages
