#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Part of the text catalogue; include core/messages.h.
// The texts about the server: FTP exchanges and downloads, ferrowick.conf,
// the settings form, server-check, the self-update and its signatures.
namespace fw::messages {

// ---- Server exchanges ----------------------------------------------------------------
// Why an exchange with the server failed, as the technician reads it: the
// cause and what to do about it. The server's own reply text and libcurl's
// English go to the trace only.
enum class ServerFailure {
  kConnectionRefused,  // nothing listens on host and port
  kHostUnknown,        // the host name does not resolve
  kTimeout,            // no answer in time
  kLoginRefused,       // user or password refused
  kTls,                // the encrypted connection did not come about
  kNoAccess,           // file or folder missing, or the account may not use it
  kMissing,            // the server says the file or folder is not there
  kNoRight,            // the server says the account may not do this there
  kAlreadyExists,      // the server says a file of that name stands there already
  kDiskFull,           // the server's disk or the account's quota is full
  kConnectionLost,     // the connection broke off
  kIncomplete,         // a transfer ended before its end
  kDataConnection,     // the data connection did not come about
  kServerBusy,         // the server closed the connection (overloaded, too many logins)
  kServerFault,        // the server reports a fault of its own
  kNameRefused,        // the server refuses the name
  kCommandRefused,     // the server does not know or allow the command
  kOther,
};
std::string_view ServerFailureText(ServerFailure failure);
// What was being done when the server refused or the connection broke; the
// cause (ServerFailureText) follows.
std::string FtpStepLogin(const std::string& user);
std::string FtpStepMakeFolder(const std::string& name);
std::string FtpStepEnterFolder(const std::string& name);
std::string FtpStepStore(const std::string& name);
std::string FtpStepDelete(const std::string& name);
std::string FtpStepRename(const std::string& name);
std::string FtpStepDownload(const std::string& name);
std::string FtpStepList(const std::string& command);
std::string FtpStepBackFrom(const std::string& folder);
std::string ServerHoldsBytes(std::uint64_t held, std::uint64_t sent);
// "(1500 von 3006 Bytes erhalten)"; `expected` is "?" where no size was known.
std::string BytesReceived(std::uint64_t received, const std::string& expected);
inline constexpr std::string_view kDataNotReadAgain = "die Daten lassen sich nicht noch einmal lesen";
inline constexpr std::string_view kSessionClosed = "die Verbindung ist geschlossen";
inline constexpr std::string_view kNoReply = "keine Antwort vom Server";
std::string NotAPlainFolderName(const std::string& shownName);
std::string NotAPlainFileName(const std::string& shownName);
std::string LogUploadDetail(const std::string& reason);
inline constexpr std::string_view kContextBackupUpload = "Sicherungs-Upload";
inline constexpr std::string_view kContextFirmwareAccount = "Firmware-Konto";
std::string LocalBackupFolderUnreadable(const std::string& folder, const std::string& reason);

// ---- Self-update ----------------------------------------------------------------
// The refusals say which check stopped the update, since each one needs a
// different person to act (publisher, administrator, network).
inline constexpr std::string_view kSelfUpdateNoPublicKey =
    "Programm-Update abgebrochen: kein öffentlicher Schlüssel (update_public_key) eingestellt.";
inline constexpr std::string_view kSelfUpdateBadPublicKey =
    "Programm-Update abgebrochen: der öffentliche Schlüssel (update_public_key) ist ungültig";
inline constexpr std::string_view kSelfUpdateFolderNotWritable =
    "Programm-Update nicht möglich: keine Schreibrechte im Programmordner ";
inline constexpr std::string_view kSelfUpdateNoSignature = "Programm-Update abgebrochen: keine Signatur ";
inline constexpr std::string_view kSelfUpdateDownloadFailed = "Programm-Update abgebrochen: Download von ";
inline constexpr std::string_view kSelfUpdateBadSignature = "Programm-Update abgebrochen: ungültige Signatur von ";
inline constexpr std::string_view kSelfUpdateReplaceFailed =
    "Programm-Update fehlgeschlagen, das Programm bleibt unverändert: ";

inline constexpr std::string_view kSelfUpdateNoProgramPath =
    "Programm-Update: die eigene Programmdatei ist unbekannt und kann nicht ersetzt werden";
inline constexpr std::string_view kSelfUpdateNoProgramFile =
    "Programm-Update: im Update-Ordner liegt keine Programmdatei";
std::string SelfUpdateDetail(const std::string& reason);
std::string SelfUpdateOffer(const std::string& fileName, long serverBuild, int ownBuild);
std::string SelfUpdateInstalledJustNow(const std::string& fileName, int ownBuild);
std::string SelfUpdateFolderBusy(const std::string& folder);
std::string ProgramFileGone(const std::string& path);
inline constexpr std::string_view kNoByteReceived = "kein Byte empfangen";
std::string BytesReceivedOf(std::size_t received, std::size_t expected);
std::string SignedForAnotherFile(const std::string& trustedComment);

inline constexpr std::string_view kSodiumInitFailed = "libsodium lässt sich nicht starten";
std::string NotBase64Of(std::string_view what, std::size_t bytes);
inline constexpr std::string_view kNoPublicKey = "kein öffentlicher Schlüssel eingestellt";
inline constexpr std::string_view kPublicKeyNotEd25519 = "der öffentliche Schlüssel ist kein Ed25519-Schlüssel von minisign";
inline constexpr std::string_view kSignatureTooShort = "die Signaturdatei hat weniger als vier Zeilen";
inline constexpr std::string_view kSignatureNoUntrustedComment =
    "die Signaturdatei beginnt nicht mit „untrusted comment“";
inline constexpr std::string_view kSignatureNoTrustedComment = "die Signaturdatei hat keinen „trusted comment“";
inline constexpr std::string_view kSignatureUnknownAlgorithm = "die Signatur nutzt ein unbekanntes Verfahren";
std::string SignedWithOtherKey(const std::string& keyId, const std::string& expectedKeyId);
// The keyring of update_public_key and the key list of the update account.
std::string SignedWithUntrustedKey(const std::string& keyId, const std::string& trustedKeyIds);
std::string TooManyPublicKeys(std::size_t given, std::size_t allowed);
std::string NotAKeyId(const std::string& text);
std::string KeyListLine(std::size_t lineNumber, std::string_view why);
inline constexpr std::string_view kKeyListBadVersion = "\"version:\" braucht eine Zahl ab 1 und steht nur einmal da";
inline constexpr std::string_view kKeyListTooManyKeys = "mehr als drei Schlüssel";
inline constexpr std::string_view kKeyListTooManyRetired = "mehr als drei \"retire:\"-Zeilen";
inline constexpr std::string_view kKeyListNoVersion = "die Schlüsselliste hat keine Zeile \"version:\"";
inline constexpr std::string_view kKeyListNoKeys = "die Schlüsselliste nennt keinen Schlüssel";
std::string KeyListAdopted(long version, const std::string& keyIds);
std::string StoredFileUnreadable(const std::string& path);
inline constexpr std::string_view kNoStateFolder =
    "kein Ordner für den Programmzustand bekannt (weder XDG_STATE_HOME noch HOME gesetzt)";
// The signed build number and the floor.
std::string BadBuildField(const std::string& field);
std::string SignedBuildNotTheName(const std::string& fileName, long signedBuild, long nameBuild);
std::string ReleaseBelowFloor(const std::string& fileName, long build, long floor);
std::string ReleaseWithoutBuildBelowFloor(const std::string& fileName, long floor);
std::string MinBuildAboveBuild(const std::string& fileName, long build, long minBuild);
std::string MinBuildWithoutBuild(const std::string& fileName);
inline constexpr std::string_view kSelfUpdateRefused = "Programm-Update abgebrochen: ";
inline constexpr std::string_view kSelfUpdateTrustUnreadable =
    "Programm-Update abgebrochen: Schlüsselliste oder Mindestversion nicht lesbar, das Programm bleibt unverändert: ";
inline constexpr std::string_view kSelfUpdateFloorNotStored =
    "Programm-Update abgebrochen: die mindestens verlangte Version lässt sich nicht speichern, das Programm bleibt "
    "unverändert: ";
// What NotBase64Of names: the parts of a key or signature that are base64.
inline constexpr std::string_view kBase64PublicKey = "der öffentliche Schlüssel";
inline constexpr std::string_view kBase64Signature = "die Signatur";
inline constexpr std::string_view kBase64TrustedCommentSignature = "die Signatur des „trusted comment“";
inline constexpr std::string_view kSignatureMismatch = "die Signatur passt nicht zur Datei";
inline constexpr std::string_view kTrustedCommentMismatch = "der „trusted comment“ ist nicht der signierte";

// Sites without a program publisher have no update account; the check is
// then skipped, and asking for it by name is refused.
inline constexpr std::string_view kSelfUpdateNotConfigured =
    "Programm-Update übersprungen: kein Update-Konto in ferrowick.conf eingerichtet";
inline constexpr std::string_view kSelfUpdateImpossibleNotConfigured =
    "Programm-Update nicht möglich: in ferrowick.conf ist kein Update-Konto eingerichtet "
    "(update_user, update_password, update_public_key).";
// A program installed by the package manager is updated by it, never by itself.
inline constexpr std::string_view kSelfUpdateImpossiblePackaged =
    "Programm-Update nicht möglich: dieses Programm ist als Paket installiert und wird von der Paketverwaltung "
    "aktualisiert.";

// ---- ferrowick.conf ---------------------------------------------------------------
// `searched`: the places looked at, in order.
// `outside`: the missing keys that were found outside the [server] section.
std::string ConfMissingKeys(const std::string& file, const std::vector<std::string>& keys, const std::string& searched,
                            const std::vector<std::string>& outside = {});
std::string ConfUnreadable(const std::string& file, const std::string& reason);
std::string ConfIsFolder(const std::string& place);
std::string ConfNamedFileMissing(const std::string& place);
std::string ConfNotFound(const std::string& placesSearched);
std::string ConfLine(const std::string& file, int lineNumber);
std::string ConfLineFault(const std::string& where, std::string_view fault);
inline constexpr std::string_view kConfClosingQuoteMissing = "das schließende Anführungszeichen fehlt";
inline constexpr std::string_view kConfTextAfterQuote = "Text nach dem schließenden Anführungszeichen";
inline constexpr std::string_view kConfSectionNotClosed = "ein Abschnitt braucht ein schließendes ]";
inline constexpr std::string_view kConfExpectedKeyValue = "erwartet wird Schlüssel = Wert";
std::string ConfKeyOutsideServer(const std::string& where, const std::string& key);
std::string ConfUnknownKey(const std::string& file, const std::string& key);
// "FILE: KEY muss WHAT sein, nicht" — the caller adds the value in quotes.
std::string ConfBadValue(const std::string& file, const std::string& key, std::string_view what);
inline constexpr std::string_view kConfPortRange = "eine Zahl von 1 bis 65535";
inline constexpr std::string_view kConfTlsValues = "„off“ oder „required“";
inline constexpr std::string_view kConfOfflineValues = "„queue“ oder „off“";
inline constexpr std::string_view kConfOnOffValues = "„on“ oder „off“";
inline constexpr std::string_view kConfSecondsRange = "eine ganze Zahl von Sekunden ab 1";
std::string ConfReadableByOthers(const std::string& file);
// Windows: the accounts the access list lets read, and the icacls line.
std::string ConfReadableByOthersWindows(const std::string& file, const std::vector<std::string>& readers,
                                        const std::string& icaclsLine);
std::string ConfIncompleteUpdateAccount(const std::string& file, const std::vector<std::string>& missingKeys);
// How the places searched for ferrowick.conf are named where no variable or
// folder name says it.
inline constexpr std::string_view kConfPlaceWorkingFolder = "Arbeitsordner";
inline constexpr std::string_view kConfPlaceSystemWide = "systemweit";

// ---- server-check ---------------------------------------------------------------
inline constexpr std::string_view kAccountUpload = "Upload-Konto";
inline constexpr std::string_view kAccountUpdate = "Update-Konto";
inline constexpr std::string_view kAccountNotSetUp = "nicht eingerichtet";
// "Server ftp.example.com:21 (TLS aus, Einstellungen aus /etc/ferrowick/ferrowick.conf)"
std::string ServerCheckHeading(const std::string& host, int port, bool tlsRequired, const std::string& source);
// "Upload-Konto FKUPLOAD01: Server erreichbar ja, Anmeldung angenommen ja, TLS nein"
std::string ServerCheckLine(std::string_view account, const std::string& user, bool reachable, bool loginAccepted,
                            bool tlsInUse);

// ---- Server settings form ----------------------------------------------------
// The form that writes ferrowick.conf on a first start or from the dialog's
// context menu. Texts never carry a password, only the file's key names.
// The settings form's TLS choices, in the order of TlsMode's off, required.
inline constexpr std::string_view kServerFormTlsOff = "aus";
inline constexpr std::string_view kServerFormTlsRequired = "erforderlich";
inline constexpr std::string_view kServerFormHostMissing = "Bitte den Host des FTP-Servers angeben.";
// A port the form or a caller of the writer gives that no server can have.
inline constexpr std::string_view kServerFormPortOutOfRange = "Der Port muss eine Zahl von 1 bis 65535 sein.";
inline constexpr std::string_view kServerFormUploadMissing = "Bitte Benutzer und Passwort des Upload-Kontos angeben.";
inline constexpr std::string_view kServerFormUpdateIncomplete =
    "Update-Konto: Benutzer, Passwort und öffentlicher Schlüssel gehören zusammen – alle drei angeben oder keines.";
inline constexpr std::string_view kServerCheckRunning = "Anmeldung wird geprüft …";
inline constexpr std::string_view kServerCheckPassed = "Anmeldung erfolgreich.";
// `key`: the ferrowick.conf key of the field, never its value.
std::string ServerFormValueNotWritable(const std::string& key);
// `account`: kAccountUpload or kAccountUpdate.
std::string ServerCheckLoginFailed(std::string_view account, const std::string& user);
std::string ServerSettingsTarget(const std::string& file);
// Another ferrowick.conf is read first, so the saved one would not count.
std::string ServerSettingsHiddenByEnvironment(const std::string& file);
std::string ServerSettingsHiddenByWorkingFolder(const std::string& file);
std::string ServerSettingsNotSaved(const std::string& file, const std::string& detail);
// Saved, but loading the settings again failed (for example a hiding file).
std::string ServerSettingsNotInEffect(const std::string& detail);

// ---- Server downloads -------------------------------------------------------------
// A download is whole only when it matches every size the server gave for
// the file; these name the sizes, so support can tell a lying server from a
// broken line. `source` says which size: kSizeFromListing or kSizeFromSizeReply.
inline constexpr std::string_view kSizeFromListing = "die Dateiliste nennt";
inline constexpr std::string_view kSizeFromSizeReply = "SIZE meldet";
// "Download von a.bin: 100 Bytes empfangen, die Dateiliste nennt 1000 Bytes"
std::string DownloadSizeMismatch(std::string_view fileName, std::uint64_t receivedBytes, std::string_view source,
                                 std::uint64_t expectedBytes);
std::string DownloadSizesDisagree(std::string_view fileName, std::uint64_t listedBytes, std::uint64_t reportedBytes);
// Neither the listing nor SIZE gives a size: a file of unknown length is not taken.
std::string DownloadSizeUnknown(std::string_view fileName);
std::string DownloadLargerThanBuffer(std::string_view fileName, std::uint64_t sizeBytes, std::string_view source,
                                     std::uint64_t bufferBytes);
std::string DownloadOverflowsBuffer(std::string_view fileName, std::uint64_t bufferBytes);

// ---- Server session limits -------------------------------------------------------------
// The server refused a login because it already holds as many sessions as it
// allows (from this address or for this account); the session waits for one
// to end and tries again. `sessions`: the number the server named, 0 where
// it named none. "Der Server lässt nur 2 Verbindungen zugleich zu – warte, bis eine frei wird …"
std::string SessionLimitWaiting(int sessions);
// The wait above outlasted its bound (none: a check that does not wait):
// the step fails as a server out of reach.
std::string SessionLimitOutlasted(std::chrono::seconds waited);
// This program's own cap on open sessions (a station's devices share one
// account) is reached: the session waits for one of them to end.
std::string SessionGateWaiting(int sessions);
// The wait above outlasted its bound.
std::string SessionGateOutlasted(int sessions, std::chrono::seconds waited);

}  // namespace fw::messages
