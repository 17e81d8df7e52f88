#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every text a user reads, in one place: the message boxes of the dialog,
// their detail lines, the notes the command line prints and the problems
// found in fk.ini and ferrowick.conf at start-up. The dialog and the command
// line show the same words. The texts the device's users have always known
// ("FK-Communication Error", "ERROR_01", "FERTIG !", ...) stand exactly as
// the old program showed them, English ones included; everything of our own
// is German. --help, the trace and the README stay English.
//
// Texts that name something (a file, a module, a byte count) are functions,
// so that the sentence is built here and not pieced together at the caller.
namespace fw::messages {

// ---- The old program's own texts --------------------------------------------
inline constexpr std::string_view kOpenFailed = "Unable to open the port";
inline constexpr std::string_view kConfigFailed = "Unable to configure the serial port";
inline constexpr std::string_view kTimeoutsFailed = "Unable to set the time-out parameters";
inline constexpr std::string_view kCommunicationError = "FK-Communication Error";
inline constexpr std::string_view kBlockRefused = "ERROR_01";
inline constexpr std::string_view kBlockAbandoned = "ERROR_02";
inline constexpr std::string_view kFinalBlockAbandoned = "ERROR_022";
inline constexpr std::string_view kNoConnectionUpdate = "keine Internetverbindung!\n   - UPDATE abgebrochen";
inline constexpr std::string_view kNoConnectionBackup = "keine Internetverbindung!\n   - UPDATE1 abgebrochen";
inline constexpr std::string_view kTransferError = "Übertragungsfehler - bitte erneut versuchen";
inline constexpr std::string_view kDone = "FERTIG !";
inline constexpr std::string_view kFileUnreadable = "Datei kann nicht gelesen werden";
inline constexpr std::string_view kProgramReplaced = "Programm upgedatet !!!";
// "Error %d": the server's reply code or libcurl's error number.
std::string ServerError(int number);

// ---- System errors ------------------------------------------------------------------
// An errno value in German words (strerror speaks the C locale's English).
std::string SystemReason(int errorNumber);

std::string FileLargerThan(std::size_t bytes);
inline constexpr std::string_view kShortWrite = "unvollständig geschrieben";

// ---- Local files ----------------------------------------------------------------------
// "STEP PATH", e.g. "anlegen /opt/ferrowick/xxx.tmp"; SystemReason follows.
std::string FileStep(std::string_view step, const std::string& path);
inline constexpr std::string_view kStepLockFolder = "Ordner sperren";
inline constexpr std::string_view kStepFlushFolder = "Ordner auf die Platte schreiben";
inline constexpr std::string_view kStepCreate = "anlegen";
inline constexpr std::string_view kStepSetMode = "Rechte setzen für";
inline constexpr std::string_view kStepReadMode = "Rechte lesen von";
inline constexpr std::string_view kStepFlush = "auf die Platte schreiben";
inline constexpr std::string_view kStepClose = "schließen";
inline constexpr std::string_view kStepRead = "lesen";
inline constexpr std::string_view kStepWrite = "schreiben";
inline constexpr std::string_view kStepOpen = "öffnen";
inline constexpr std::string_view kStepLock = "sperren";
inline constexpr std::string_view kStepTruncate = "kürzen";
inline constexpr std::string_view kStepRename = "umbenennen";
std::string FileExistsKept(const std::string& path);
std::string FileWriteAt(const std::string& path, std::size_t byteOffset);
std::string FileMove(const std::string& from, const std::string& to);
std::string FileLink(const std::string& from, const std::string& to);

// ---- fk.ini -------------------------------------------------------------------------
std::string SettingsFileNotCreated(const std::string& file, const std::string& reason);
inline constexpr std::string_view kWriteImageTimeEmpty =
    "write-image: --time ist leer; eine Zeit nach ISO 8601 angeben (etwa 2026-01-12T08:00:00) oder --time weglassen";
inline constexpr std::string_view kSettingsBackupRoot = "Der Sicherungsordner in fk.ini (Zeile 2)";
inline constexpr std::string_view kSettingsDeviceName = "Der Gerätename in fk.ini (Zeile 6)";
std::string DoctorSettingsShortenFix(const std::string& file);
// "Der Sicherungsordner in fk.ini (Zeile 2) ist 45 Zeichen lang; erlaubt sind höchstens 40 (…)"
std::string SettingsValueTooLong(std::string_view what, std::size_t characters, std::size_t limit);
std::string SettingsFileUnreadable(const std::string& file, const std::string& reason);
// --own-folder: the folder cannot be made or entered; the run stays in the
// working folder.
inline constexpr std::string_view kOwnFolderUnknown =
    "Kein Benutzerordner bekannt: es gilt der aktuelle Arbeitsordner";
std::string OwnFolderNotEntered(const std::string& folder, const std::string& reason);
// The reason for a settings file that begins with UTF-16's byte order mark
// but holds no UTF-16 text; fk.ini and ferrowick.conf both use it.
inline constexpr std::string_view kSettingsFileBrokenUtf16 =
    "die Datei beginnt wie eine UTF-16-Datei, enthält aber keinen gültigen UTF-16-Text; bitte im Editor mit "
    "„Speichern unter“ und der Codierung „UTF-8“ neu speichern";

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

// ---- Firmware install and image write -------------------------------------------------
std::string FirmwarePassedOver(const std::string& name, const std::string& reason);
// The name as the server gave it; the front ends escape it.
std::string FirmwareNameNotPlain(const std::string& name);
std::string FirmwareFolderPassedOver(const std::string& name);
std::string NoFirmwareInstalled(const std::string& reason);
// The server refused the firmware account named after the device.
std::string NoFirmwareAccount(const std::string& deviceFolder);
std::string ImageNotWritten(const std::string& name, const std::string& reason);
inline constexpr std::string_view kBlockAbandonedByDevice = "vom Gerät abgebrochen (0x00)";
std::string BlockRefusedTimes(int sendings, const std::string& lastAnswer);
std::string ImageTooShort(std::size_t bytes);
std::string ImageTooLong(std::size_t bytes);
std::string ImageHeaderNotSent(const std::string& reason);
std::string ImageHeaderNotAnswered(const std::string& reason);
std::string ImageHeaderAnsweredOther(const std::string& answer);

// ---- Backup folders and dropped files ----------------------------------------------------
std::string TooManyBackupsInMinute(const std::string& stamp);
// Every name from <stamp>.txt to <stamp>_99.txt stands in the logit folder.
std::string TooManyLogsInMinute(const std::string& logName);
inline constexpr std::string_view kNotARegularFile = "keine gewöhnliche Datei";

// ---- Dropped files -------------------------------------------------------------------
std::string BinTooLarge(const std::string& name, std::size_t bytes);
std::string FileIsEmpty(const std::string& name);
std::string E2pWithoutPrefix(const std::string& name, std::size_t bytes);
std::string E2pUnknownSizeCode(const std::string& name, int code);
std::string E2pShort(const std::string& name, std::size_t announced, std::size_t held);
std::string NotAnImageExtension(const std::string& name, const std::string& extension);

// ---- Command line ----------------------------------------------------------------------
std::string NoSuchModule(int index, int moduleCount);
std::string NoDisplay(const std::string& program);
std::string InternalError(const std::string& what);
// A closing code of the Update (0x71, 0xB0) that could not be sent.
std::string EndCodeNotSent(std::uint8_t code, const std::string& reason);
// What InternalError names for an exception that is no std::exception.
inline constexpr std::string_view kUnknownException = "unbekannte Ausnahme";
std::string ProgramNotStarted(const std::string& program, int errorNumber);
inline constexpr std::string_view kLogToStdoutFailed = "das Gerätelog kann nicht auf die Standardausgabe geschrieben werden";
std::string LogFileNotWritten(const std::string& path);
// What `identify` prints: the device's folder name, module count and firmware.
std::string IdentifyShown(const std::string& folder, int moduleCount, int firmwareVersion);
// A write-image refusal that names no command of its own.
std::string WriteImageFailed(const std::string& reason);
// self-update found the server's program no different from this one.
std::string ProgramUpToDate(int build);

// ---- Serial port --------------------------------------------------------------------
enum class DialoutHint { kNone, kJoinGroup };
std::string PortNoPermission(const std::string& port, DialoutHint hint);
std::string PortBusy(const std::string& port);
std::string PortMissing(const std::string& port, int errorNumber);
std::string PortNotSerial(const std::string& port);
std::string PortOpenFailed(const std::string& port, int errorNumber);
// "PORT: WHAT: REASON" for a step of the port set-up or of a transfer.
std::string PortStepFailed(const std::string& port, std::string_view step, int errorNumber);
inline constexpr std::string_view kPortStepReadSettings = "Leitungseinstellungen nicht lesbar";
inline constexpr std::string_view kPortStepSetLine = "57600 8N1 lässt sich nicht einstellen";
inline constexpr std::string_view kPortStepModemLines = "DTR und RTS lassen sich nicht abschalten";
inline constexpr std::string_view kPortStepTimeouts = "VMIN und VTIME lassen sich nicht setzen";
inline constexpr std::string_view kPortStepPurge = "Puffer lassen sich nicht leeren";
inline constexpr std::string_view kPortStepWrite = "Schreiben fehlgeschlagen";
inline constexpr std::string_view kPortStepRead = "Lesen fehlgeschlagen";
inline constexpr std::string_view kPortStepWait = "Warten auf die Schnittstelle fehlgeschlagen";
std::string PortLineSettingsRefused(const std::string& port);
std::string PortWriteStalled(const std::string& port, long long milliseconds);
std::string PortHungUp(const std::string& port);
inline constexpr std::string_view kPortNotOpen = "die Schnittstelle ist nicht geöffnet";
// Windows: the same sentences with the reason from GetLastError()'s number.
std::string SystemReasonWin32(std::uint32_t errorCode);
std::string PortOpenFailedWin32(const std::string& port, std::uint32_t errorCode);
std::string PortStepFailedWin32(const std::string& port, std::string_view step, std::uint32_t errorCode);
inline constexpr std::string_view kPortStepCommTimeouts = "die Zeitgrenzen (COMMTIMEOUTS) lassen sich nicht setzen";

// ---- Device exchanges ----------------------------------------------------------------
std::string NoByteAfter(long long milliseconds);
// "keine Antwort nach 2000 ms bei Byte 1201 von 5000"
std::string NoByteAfterAt(long long milliseconds, std::size_t byteNumber, std::size_t byteCount);
std::string DeviceDidNotAnswer(const std::string& command, const std::string& expected, long long milliseconds);
std::string DeviceAnsweredOther(const std::string& reply, const std::string& command, const std::string& expected);
inline constexpr std::string_view kContextLength = "Länge";
inline constexpr std::string_view kContextLog = "Gerätelog";
// "Modul 2", the lead of every problem with one module.
std::string ContextModule(int index);
inline constexpr std::string_view kModuleIndexRange = "eine Modulnummer liegt zwischen 0 und 255";
std::string IdentifyFailedDetail(const std::string& reason);
inline constexpr std::string_view kIdentifyNoAnswer = "keine Antwort auf die Kennungsabfrage";
inline constexpr std::string_view kImageWriteInterrupted =
    "Ein Image-Schreiben an diesem Anschluss wurde unterbrochen: das FK wartet eventuell noch auf dessen Rest. "
    "Bitte das FK aus- und wieder einschalten.";
std::string IdentifyNoMarker(const std::string& bytesReceived);
std::string IdentifyRecordBroken(const std::string& reason);

// ---- Operations ----------------------------------------------------------------
inline constexpr std::string_view kLogReadFailed = "Gerätelog konnte nicht gelesen werden";
inline constexpr std::string_view kServerSettingsMissing = "Servereinstellungen fehlen";
// "Servereinstellungen fehlen:" and the reason below it, which names the
// server settings once only.
std::string ServerSettingsMissing(const std::string& reason);
inline constexpr std::string_view kBackupIncomplete = "Datensicherung unvollständig:";
// Followed by the file name. An image that did not arrive whole is never
// sent; the old program sent whatever had arrived.
inline constexpr std::string_view kFirmwareIncomplete = "Firmware-Download unvollständig: ";
inline constexpr std::string_view kFirmwareTooLarge = "Firmware-Datei zu groß: ";
inline constexpr std::string_view kImageRefused = "Datei kann nicht als Image gesendet werden";
// The problems a backup lists at its end, each on a line of its own.
inline constexpr std::string_view kBackupLogNotStored = "Log nicht auf dem Server gespeichert";
inline constexpr std::string_view kBackupSecondIdentifyFailed =
    "zweite Identifizierung fehlgeschlagen, keine Module gelesen";
std::string BackupFolderFailed(const std::string& reason);
std::string BackupUploadFailed(const std::string& reason);

// ---- Devices that misbehave --------------------------------------------------------
// A note: the device answered the log command without a log (another byte
// or nothing), which is how a device that keeps none answers.
inline constexpr std::string_view kDeviceKeepsNoLog = "Das FK führt kein Log; ein leeres Log wird gespeichert";
// A log that broke off after 0x6A is never stored; `reason` says where.
std::string LogBrokenOff(std::string_view reason);
// Notes of an image write given up on a block: the device abandoned it
// itself, or it refused it `sendings` times.
std::string ImageBlockAbandoned(std::string_view imageName, std::size_t block);
std::string ImageBlockRefusedTooOften(std::string_view imageName, std::size_t block, int sendings);
// After a block the device kept refusing it still waits for that block, and
// the protocol has no code that tells it otherwise: only a restart clears it.
inline constexpr std::string_view kDeviceHoldsIncompleteImage =
    "Das FK hält ein unvollständiges Image und wartet noch auf dessen Rest.\n"
    "Bitte das FK neu starten, bevor es erneut versucht wird.";
// A dropped file that cannot become an image because of its size, the same
// words whether it would fit the transfer buffer or not.
std::string DroppedFileTooLarge(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes);

// ---- Read-back after a dropped-file write (write --verify, "Drop prüfen") ------------
// The check reads back the module the image became. A raw image need not
// become a module, so there is nothing to compare it with; the combination
// is refused before anything is sent.
inline constexpr std::string_view kReadBackNeedsModuleImage =
    "Prüfen durch Zurücklesen geht nur mit Modulkopf, nicht mit „alles Droppen“ (--raw); "
    "es wurde nichts geschrieben";
// write-image --name longer than the header holds: refused, never cut.
std::string ImageNameTooLong(std::size_t length, std::size_t limit);
// The lead of a failed check, then ":\n" and one of the reasons below. The
// image was sent and taken; the device does not hold it as written.
inline constexpr std::string_view kReadBackFailed = "Prüfung nach dem Schreiben fehlgeschlagen";
inline constexpr std::string_view kReadBackNotIdentified = "das FK meldet sich nach dem Schreiben nicht mehr";
// "das FK meldet 4 Module, erwartet waren 5 (vorher 4): das Image ist kein neues Modul geworden"
std::string ReadBackModuleCount(int before, int after);
std::string ReadBackModuleUnread(int index, std::string_view reason);
// The first byte where the module differs; a byte missing on one side is
// shown as "-". "Modul 5 weicht ab Byte 20 vom Image ab (geschrieben 0x14,
// gelesen 0x1B; Modul 115 Bytes, Image 116 Bytes)"
std::string ReadBackDiffers(int index, std::size_t offset, std::optional<std::uint8_t> written,
                            std::optional<std::uint8_t> read, std::size_t moduleBytes, std::size_t imageBytes);
// A stop between the write and its check: the image is in, unchecked.
inline constexpr std::string_view kCancelImageNotChecked = "Image geschrieben, aber nicht geprüft";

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

// ---- Dialog ------------------------------------------------------------------------
// The self-update put the new program in place but it would not start; the
// old process ends all the same, the file on disk is the new one.
inline constexpr std::string_view kRestartFailed =
    "Das neue Programm konnte nicht gestartet werden.\nBitte Ferrowick-Updater neu starten.";

// ---- Server settings form ----------------------------------------------------
// The form that writes ferrowick.conf on a first start or from the dialog's
// context menu. Texts never carry a password, only the file's key names.
// The settings form's TLS choices, in the order of TlsMode's off, required.
inline constexpr std::string_view kServerFormTlsOff = "aus";
inline constexpr std::string_view kServerFormTlsRequired = "erforderlich";
inline constexpr std::string_view kServerFormHostMissing = "Bitte den Host des FTP-Servers angeben.";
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
// The trace file of --trace cannot be opened: the run goes on without it.
std::string TraceFileNotWritable(const std::string& file);
// The trace broke off during the run (a full disk): it is not complete.
std::string TraceFileIncomplete(const std::string& file);
// The same for the recording of --record.
std::string RecordFileNotWritable(const std::string& file);
std::string RecordFileIncomplete(const std::string& file);

// ---- Firmware sets, image times, backup file names ------------------------------
// A firmware file that can never be an image: fewer than 2 bytes (an image
// ends with its two trailer bytes) or more than `maxBytes`.
std::string FirmwareFileUnfit(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes);
// Leads of the message that follows FirmwareFileUnfit: the listing showed the
// file before any image was sent, or the file showed it only on arrival
// (the listing gave no size), after the images before it were written.
inline constexpr std::string_view kFirmwareSetRefused = "Firmware nicht installiert, das FK hat kein Image erhalten:";
inline constexpr std::string_view kFirmwareInstallStopped = "Firmware-Installation abgebrochen:";
inline constexpr std::string_view kFirmwareReplaceAdvice = "Bitte die Datei auf dem Server ersetzen oder entfernen.";
// A note: the server's time of a firmware file lies outside what the image
// header holds, and the nearest time it holds is sent instead.
std::string FirmwareTimeBroughtIntoRange(std::string_view fileName, std::string_view serverTime,
                                         std::string_view sentTime);
// A time given by the user that the image header cannot carry; the times
// are shown as "2009-03-07 14:05:09" in local time.
std::string DroppedFileTimeOutOfRange(std::string_view fileName, std::string_view shownTime);
std::string WriteImageTimeOutOfRange(std::string_view givenTime, std::string_view shownTime);
std::string WriteImageTimeImpossible(std::string_view givenTime);
inline constexpr std::string_view kWriteImageTimeFormat =
    "write-image: --time erwartet z. B. 2009-03-07T14:05:09 (Ortszeit), 2009-03-07T13:05:09Z oder "
    "2009-03-07T14:05:09+01:00";
inline constexpr std::string_view kWriteImageNotTaken = "write-image: das FK hat das Image nicht angenommen";
// A line of the backup's closing list for each file the upload left behind.
std::string BackupFileNotUploaded(std::string_view fileName);

// ---- Interruptions ---------------------------------------------------------------
// A stop asked for by Ctrl-C, SIGTERM, SIGHUP or Esc in the dialog. The
// result names what was kept and what was not, so the user knows what to do
// next.
inline constexpr std::string_view kStopRequested = "Abbruch angefordert";
inline constexpr std::string_view kCancelled = "Vorgang abgebrochen";
// The dialog's question after Esc or the close box during an operation.
inline constexpr std::string_view kCancelQuestion = "Vorgang abbrechen?";
// After "Ja": what the stop waits for, by the step in flight (a kStage word
// of core/feedback.h) and its number (0: none). A module is read to its
// end, an image write stops after its block, the rest at its next safe
// point.
std::string StopPending(std::string_view stage, int item);
// The window's caption while the stop is pending.
std::string StopPendingTitle(const std::string& title, const std::string& pending);
inline constexpr std::string_view kAnswerYes = "Ja";
inline constexpr std::string_view kAnswerNo = "Nein";
inline constexpr std::string_view kCancelLogStored = "Gerätelog auf dem Server gespeichert";
inline constexpr std::string_view kCancelLogNotStored = "Gerätelog nicht gespeichert";
inline constexpr std::string_view kCancelNoModuleSaved = "kein Modul gesichert";
// "gesichert in /data/Gerät/2026.12.14_06.50: 1_Config.bin, 2_Kalibrierung.bin"
std::string CancelModulesSaved(std::string_view folder, const std::vector<std::string>& files);
// "nicht gesichert: Modul 3, 4"
std::string CancelModulesNotSaved(const std::vector<int>& indexes);
inline constexpr std::string_view kCancelNotUploaded = "Sicherung nicht auf den Server hochgeladen";
inline constexpr std::string_view kCancelUploaded = "Sicherung vollständig auf dem Server";
inline constexpr std::string_view kCancelNoFirmware = "keine Firmware installiert";
// "2 Firmware-Images vollständig installiert, die übrigen nicht"
std::string CancelImagesInstalled(int count);
inline constexpr std::string_view kCancelNoImageWritten = "kein Image geschrieben";
inline constexpr std::string_view kCancelImageWritten = "Image vollständig geschrieben";
inline constexpr std::string_view kCancelProgramKept = "Programm nicht ersetzt";
inline constexpr std::string_view kCancelProgramReplaced =
    "neues Programm installiert; es wird beim nächsten Aufruf verwendet";
// "Vorgang abgebrochen" with one "- " line per fact.
std::string CancelReport(const std::vector<std::string>& lines);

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

// ---- Session start: a line still busy ----------------------------------------------
// The device still sends the rest of a transfer that an earlier run did not
// finish; nothing has been sent to it. `seconds` is how long the host listened.
std::string DeviceStillSending(long long seconds);
// A note for the trace and stderr: what was thrown away before the session began.
std::string DiscardedBeforeSession(std::size_t byteCount);

// ---- Summary at the end of update, backup and write ------------------------------
// The command line ends these three commands with what was done, a failed or
// stopped run included: the lines after the heading, each indented by two.
inline constexpr std::string_view kSummaryHeading = "Zusammenfassung:";
inline constexpr std::string_view kSummaryNothingDone =
    "Zusammenfassung: nichts auf dem Server gespeichert, nichts ins Gerät geschrieben";
// "Gerätelog gespeichert als 123456789A/logit/2026.12.14_06.00.txt"
std::string SummaryLogStored(std::string_view serverPath);
// "Firmware geschrieben: 01_boot.bin (4122 Bytes, 1 Versuch)"; `written`
// false gives "Firmware nicht geschrieben: ..." for the image that failed.
std::string SummaryFirmware(std::string_view name, std::uint64_t bytes, int attempts, bool written);
// "Image 5.eep aus 3_Config.bin geschrieben (118 Bytes, 1 Versuch)"
std::string SummaryDroppedImage(std::string_view name, std::string_view source, std::uint64_t bytes, int attempts,
                                bool written);
// "Sicherung in backup/Pumpe/2026.12.14_06.00: 3 Dateien"
// "Zurückgelesen: das FK hält das Image Byte für Byte", or that the check
// could not confirm it (it failed, or did not get to run).
std::string SummaryReadBack(bool verified);
std::string SummaryBackup(std::string_view folder, std::size_t fileCount);
// "Hochgeladen nach 123456789A/2026.12.14_06.00: 3 Dateien", or "2 von 3 Dateien".
std::string SummaryUploaded(std::string_view serverFolder, std::size_t uploadedCount, std::size_t fileCount);

// ---- The command line's own lines ------------------------------------------------
// A word where a command belongs that names none: "Unbekannter Befehl „bakcup“.
// Meinten Sie „backup“?" and the commands there are.
std::string UnknownCommand(std::string_view given, std::string_view closest,
                           const std::vector<std::string>& commands);
// The progress line's words for its steps: "Modul 3/8 Kalibrierung".
inline constexpr std::string_view kProgressLog = "Gerätelog";
inline constexpr std::string_view kProgressModule = "Modul";
inline constexpr std::string_view kProgressDownload = "Download";
inline constexpr std::string_view kProgressFirmware = "Firmware";
inline constexpr std::string_view kProgressImageWrite = "Image";
inline constexpr std::string_view kProgressSelfUpdate = "Programm-Update";
inline constexpr std::string_view kProgressUpload = "Upload";
inline constexpr std::string_view kProgressTransfer = "Übertragung";
// "noch 0:17": the time left at the rate measured so far.
std::string ProgressRemaining(std::string_view duration);
// The last line of the summary: "Dauer: 4:12" (minutes and seconds; hours
// when the run took that long).
std::string RunDuration(std::chrono::seconds duration);
// A time span as the progress line and the summary show it: "0:07", "12:34",
// "1:02:03".
std::string ClockDuration(std::chrono::seconds duration);

// ---- update --dry-run ---------------------------------------------------------------
// "Das Update würde 3 Firmware-Dateien schreiben, in dieser Reihenfolge:", or
// that it would write none.
std::string DryRunHeading(std::size_t imageCount);
// "  1. 01_boot.img  30 000 Bytes, Kopfzeit 2027-01-04 06:14:00"; an absent
// size or time is named as unknown or as the download's.
std::string DryRunImage(std::size_t index, std::string_view name, std::optional<std::uint64_t> sizeBytes,
                        std::optional<std::string> headerTime);
std::string DryRunDeviceTakesNoFirmware(int firmwareVersion, int firstVersion);
inline constexpr std::string_view kDryRunNothingChanged =
    "Probelauf: nichts ins Gerät geschrieben, kein Gerätelog gelesen, nichts auf dem Server gespeichert.";

// ---- JSON events ------------------------------------------------------------------
inline constexpr std::string_view kReadLogJsonNeedsOut =
    "read-log --json braucht --out DATEI: das Gerätelog kann nicht zwischen den JSON-Zeilen stehen";

// ---- doctor ----------------------------------------------------------------------
// `ferrowick doctor`: one line per check, and where something is wrong a fix
// the technician can act on. Status words lead each line.
inline constexpr std::string_view kDoctorOk = "ok";
inline constexpr std::string_view kDoctorFailed = "FEHLER";
inline constexpr std::string_view kDoctorNote = "Hinweis";
inline constexpr std::string_view kDoctorFixLead = "Abhilfe:";
std::string DoctorReady();
std::string DoctorNotReady(std::size_t failedCount);
// Where the port name came from.
inline constexpr std::string_view kDoctorPortFromOption = "aus --port";
inline constexpr std::string_view kDoctorPortFromSettings = "aus fk.ini";
inline constexpr std::string_view kDoctorPortFromDefaults = "Vorgabe, fk.ini fehlt";
std::string DoctorPortPresent(const std::string& port, std::string_view source);
std::string DoctorPortMissing(const std::string& port, std::string_view source);
// `available`: the ports the enumeration found; empty: none.
std::string DoctorPortMissingFix(const std::vector<std::string>& available);
std::string DoctorPortNotDevice(const std::string& port);
std::string DoctorPortAccess(const std::string& port, const std::string& user, bool allowed);
std::string DoctorRightsFix(const std::string& path);
std::string DoctorPortGroup(const std::string& port, const std::string& group, const std::string& user, bool member);
// The user is not in the group: join it. Listed but not yet in effect: log in again.
std::string DoctorJoinGroupFix(const std::string& group, const std::string& user);
std::string DoctorLogInAgainFix(const std::string& group, const std::string& user);
// `holders`: "ModemManager (PID 812)" each.
std::string DoctorPortFree(const std::string& port, bool allSeen);
std::string DoctorPortHeld(const std::string& port, const std::vector<std::string>& holders);
std::string DoctorPortProvidedBy(const std::string& port, const std::string& holder);
std::string DoctorHolder(const std::string& program, long pid);
inline constexpr std::string_view kDoctorStopModemManager =
    "sudo systemctl stop ModemManager, dauerhaft: sudo systemctl disable ModemManager";
std::string DoctorStopProgramFix(const std::string& program, long pid);
inline constexpr std::string_view kDoctorOpenFix = "die Meldung nennt den Grund; danach doctor erneut aufrufen";
inline constexpr std::string_view kDoctorLowLatencyOn = "niedrige Latenz des Treibers eingeschaltet";
inline constexpr std::string_view kDoctorLowLatencyAlreadyOn = "niedrige Latenz des Treibers war schon eingeschaltet";
std::string DoctorLowLatencyRefused(int errorNumber);
inline constexpr std::string_view kDoctorLowLatencyFix =
    "nur bei USB-Adaptern von Belang: jede Antwort des Geräts kommt bis zu 16 ms später";
std::string DoctorSettingsRead(const std::string& file, const std::string& port, const std::string& backupFolder);
std::string DoctorSettingsWillBeCreated(const std::string& file, const std::string& port,
                                        const std::string& backupFolder);
std::string DoctorSettingsNotCreatable(const std::string& file);
inline constexpr std::string_view kDoctorSettingsNotCreatableFix =
    "in einem Ordner starten, in den der Benutzer schreiben darf, oder --settings DATEI angeben";
std::string DoctorSettingsUnreadable(const std::string& file, const std::string& reason);
inline constexpr std::string_view kDoctorSettingsSaveAsUtf8Fix =
    "fk.ini im Editor öffnen und mit der Codierung „UTF-8“ speichern";
std::string DoctorConfFound(const std::string& file, std::string_view how);
inline constexpr std::string_view kDoctorConfNamedByOption = "mit --server-config angegeben";
inline constexpr std::string_view kDoctorConfNamedByEnvironment = "aus der Umgebungsvariablen FERROWICK_CONFIG";
// "ferrowick.conf anlegen oder berichtigen, Abschnitt [server]; Vorlage:
// /usr/share/doc/ferrowick/ferrowick.conf.example"
std::string DoctorConfFix(const std::string& exampleFile);
std::string DoctorConfPrivate(const std::string& file);
std::string DoctorConfReadableByOthers(const std::string& file);
std::string DoctorChmodFix(const std::string& file);
inline constexpr std::string_view kDoctorConfFaultFix = "die genannte Zeile berichtigen oder entfernen";
std::string DoctorServerReachable(const std::string& host, int port);
std::string DoctorServerUnreachable(const std::string& host, int port, const std::string& reason);
std::string DoctorServerFix(const std::string& file);
// `account`: kAccountUpload or kAccountUpdate.
std::string DoctorLoginAccepted(std::string_view account, const std::string& user);
std::string DoctorLoginRefused(std::string_view account, const std::string& user, const std::string& reason);
std::string DoctorLoginFix(const std::string& userKey, const std::string& passwordKey, const std::string& file);
inline constexpr std::string_view kDoctorTlsInUse = "TLS in Gebrauch";
inline constexpr std::string_view kDoctorTlsNotInUse = "tls = required, aber die Verbindung ist nicht verschlüsselt";
inline constexpr std::string_view kDoctorTlsFix = "den Server auf FTPS (AUTH TLS) einstellen oder tls_ca_file prüfen";
std::string DoctorKeyReadable(const std::string& keyId);
std::string DoctorKeyBroken(const std::string& reason);
std::string DoctorKeysReadable(const std::string& keyIds, std::size_t count);
std::string DoctorKeyListStored(long version, const std::string& keyIds);
// Under the key field of the server settings form.
std::string ServerFormKeyIds(const std::string& keyIds, std::size_t count);
std::string ServerFormKeysInvalid(const std::string& reason);
inline constexpr std::string_view kDoctorKeyFix =
    "update_public_key: die zweite Zeile der .pub-Datei des Herausgebers eintragen";
inline constexpr std::string_view kDoctorPackaged =
    "Programm als Paket installiert: neue Versionen kommen über die Paketverwaltung";
inline constexpr std::string_view kDoctorSelfUpdateNotSetUp =
    "Programm-Update nicht eingerichtet (kein Update-Konto in ferrowick.conf)";
std::string DoctorProgramFolderWritable(const std::string& folder);
std::string DoctorProgramFolderNotWritable(const std::string& folder);
std::string DoctorProgramFolderFix(const std::string& user);
// The dialog's start-up: the program's own file cannot be found, so the
// self-update has nothing to replace.
std::string ProgramPathUnknown(const std::string& reason);
inline constexpr std::string_view kNoServerSettings = "keine Servereinstellungen";
// The caption of the dialog's boxes when the program's file is unknown.
inline constexpr std::string_view kProgramTitle = "Ferrowick-Updater";
inline constexpr std::string_view kDoctorProgramPathUnknown =
    "Programmdatei nicht auffindbar: Programm-Update nicht möglich";
std::string DoctorDeviceIdentified(const std::string& folder, int firmware, int modules);
std::string DoctorDeviceSilent(const std::string& reason);
inline constexpr std::string_view kDoctorDeviceFix = "Gerät einschalten, Kabel und Schnittstelle prüfen";
inline constexpr std::string_view kDoctorDeviceNotAsked = "Gerät nicht abgefragt: die Schnittstelle ist nicht bereit";
inline constexpr std::string_view kDoctorDeviceNotAskedFix = "zuerst die Schnittstelle in Ordnung bringen (oben)";

// ---- Paths, console and access lists on every platform ---------------------------------
// --trace or --record names a file that cannot be written: the run does not begin.
std::string TraceFileRefused(const std::string& file);
std::string RecordFileRefused(const std::string& file);
// --trace and --record name the same file.
std::string TraceAndRecordSameFile(const std::string& file);
// An option that names a folder (read-module --out-dir) names none.
std::string FolderNotFound(const std::string& folder);
// The doctor's line when ferrowick.conf came from the usual search:
// `places` is the list the platform searches, in order.
std::string DoctorConfSearched(const std::string& places);
// The doctor's access list check of ferrowick.conf on Windows. `readers`:
// the accounts besides the owner, SYSTEM and the Administrators that may
// read it, as Windows names them.
std::string DoctorConfAclPrivate(const std::string& file);
std::string DoctorConfAclShared(const std::string& file, const std::vector<std::string>& readers);
std::string DoctorConfAclUnknown(const std::string& file, const std::string& reason);
// The icacls line that leaves the file to `owner`, SYSTEM and the
// Administrators; `removed` are the accounts to take off (as "*SID").
std::string DoctorIcaclsFix(const std::string& file, const std::string& owner, const std::vector<std::string>& removed);
// Windows has no package for the program: a folder the user may write it is.
std::string DoctorProgramFolderFixWindows(const std::string& user);
inline constexpr std::string_view kDoctorConfAclUnknownFix =
    "mit icacls die Zugriffsliste ansehen; lesen sollen nur der Benutzer, SYSTEM und die Administratoren";
// A file without any access list: every account may do anything with it.
inline constexpr std::string_view kNoAccessList = "alle Benutzer (die Datei hat keine Zugriffsliste)";

// ---- Outbox: backups made without the server (`backup --offline`, `ferrowick outbox`) -----

// The dialog's question after "keine Internetverbindung!" in a backup (Ja/Nein).
inline constexpr std::string_view kOfflineBackupQuestion =
    "Ohne Server sichern? Log und Sicherung werden beim nächsten Kontakt mit dem Server hochgeladen.";
// The command line's line after the same message.
inline constexpr std::string_view kOfflineBackupHint =
    "Mit „ferrowick backup --offline“ (oder offline = queue unter [site] in ferrowick.conf) sichert das "
    "Programm ohne Server; Log und Sicherung warten dann im Postausgang.";
inline constexpr std::string_view kOutboxFolderUnknown =
    "Kein Ordner für den Postausgang bekannt: weder FERROWICK_OUTBOX noch ein Benutzerordner ist gesetzt";
// "N Einträge warten im Postausgang auf den Server." (1: "1 Eintrag wartet …").
std::string OutboxWaitingText(std::size_t items);
// The backup's closing lines without the server: what is local, what waits.
inline constexpr std::string_view kOfflineBackupQueued =
    "Log und Sicherung liegen im Postausgang und werden beim nächsten Kontakt mit dem Server hochgeladen.";
inline constexpr std::string_view kOfflineLogQueued =
    "Das Log liegt im Postausgang und wird beim nächsten Kontakt mit dem Server hochgeladen; die Sicherung "
    "bleibt nur lokal („Daten uploaden“ ist aus).";
// The summary's line for a backup made without the server: "… Log" or
// "… Log und Sicherung 123456789A/2026.12.15_08.00" (the backup's server folder).
std::string SummaryQueued(const std::string& serverFolder);
std::string OutboxQueueFailed(const std::string& reason);
std::string OutboxItemUnreadable(const std::string& item);
std::string OutboxItemNotSent(const std::string& item, const std::string& reason);
std::string OutboxItemSent(const std::string& item);
std::string OutboxFileNotConfirmed(const std::string& name);
// An item's file that is a link, a folder or a device: never read through.
std::string OutboxFileNotRegular(const std::string& path);
// The server shows the file at another size than this item sent.
std::string OutboxFileOtherSize(const std::string& name, std::uint64_t onServer, std::uint64_t sent);
// `ferrowick outbox`: the folder, one line per item, the end.
std::string OutboxHeading(const std::string& folder);
std::string OutboxEmpty(const std::string& folder);
// "2026-12-15T09:42:07Z  Gerät 00A1B2C3D4  Log 2026.12.15_10.42.txt, Sicherung 2026.12.15_10.42 (3 Dateien)  → ftp.example.com"
std::string OutboxLine(const std::string& created, const std::string& deviceFolder, const std::string& logName,
                       const std::string& backupName, std::size_t files, const std::string& host);
inline constexpr std::string_view kOutboxOtherServer = "(für einen anderen Server; wird nur dorthin gesendet)";
// `ferrowick outbox send`.
std::string OutboxSentText(std::size_t sent);
// A queued log that met a log of its name on the server (a live run of the
// same device in the same minute) and went under the next free name.
std::string OutboxLogStoredAs(const std::string& deviceFolder, const std::string& queuedName,
                              const std::string& storedName);
inline constexpr std::string_view kOutboxNothingToSend = "Im Postausgang wartet nichts auf diesen Server.";
// The dialog's title bar while items wait: "<caption> – <OutboxWaitingText>".
std::string OutboxTitle(const std::string& caption, std::size_t items);

// ---- Service history (`ferrowick history`) ---------------------------------------------
// The prefix of every failure to write or read it: "Servicechronik FILE".
std::string HistoryContext(const std::string& file);
inline constexpr std::string_view kHistoryNoPlace =
    "Kein Ort für die Servicechronik: weder FERROWICK_HISTORY noch ein Benutzerordner (HOME) ist bekannt";
// The German name of an operation word ("backup" → "Sicherung"), and of an
// outcome word ("completed" → "abgeschlossen"); a word without one: empty.
std::string_view HistoryOperationName(std::string_view word);
std::string_view HistoryOutcomeName(std::string_view word);
inline constexpr std::string_view kHistoryNoDevice = "Gerät nicht erkannt";
// The run ended before the port opened (a refused file, a self-update).
inline constexpr std::string_view kHistoryDeviceNotAddressed = "Gerät nicht angesprochen";
inline constexpr std::string_view kHistoryNoFirmware = "Firmware unbekannt";
// "Gerät 00A1B2C3D4", "Firmware 262".
std::string HistoryDevice(const std::string& deviceNumber);
std::string HistoryFirmware(int version);
// One listed record: "2026-12-15 10:42  Sicherung  Gerät 00A1B2C3D4  Firmware 262  abgeschlossen".
std::string HistoryLine(const std::string& localTime, const std::string& operation, const std::string& device,
                        const std::string& firmware, const std::string& outcome);
std::string HistoryEmpty(const std::string& file);
std::string HistoryNothingForDevice(const std::string& deviceNumber, const std::string& file);
// After CLI11's "--device: ".
std::string HistoryDeviceNumberInvalid(const std::string& text);
inline constexpr std::string_view kHistoryVerifyAlone =
    "history: --verify prüft die ganze Chronik und steht ohne --device und --json";
std::string HistoryIntact(std::size_t records, const std::string& file);
// Why a line breaks the chain; HistoryBroken names the line.
inline constexpr std::string_view kHistoryLineNotJson = "ist kein Eintrag (kein gültiges JSON-Objekt)";
inline constexpr std::string_view kHistoryLineTooLong = "ist beschädigt (länger als 16 MiB, länger als jeder Eintrag)";
inline constexpr std::string_view kHistoryLineChainBroken =
    "passt nicht zur Zeile davor: sie oder eine Zeile davor wurde geändert, entfernt oder verschoben";
inline constexpr std::string_view kHistoryLineUnfinished =
    "ist unvollständig: ein Lauf wurde beim Schreiben unterbrochen (der nächste Eintrag entfernt sie)";
std::string HistoryBroken(std::size_t line, std::string_view why, const std::string& file);
// The listing found a line that breaks the chain.
std::string HistoryListedDespiteBreak(std::size_t line);
// `history --verify --server`: the PC's records against their copies on the server.
inline constexpr std::string_view kHistoryServerAlone = "history: --server gehört zu --verify";
inline constexpr std::string_view kHistoryServerNeedsUpload =
    "Abgleich mit dem Server nicht möglich: ohne history_upload = on unter [site] in ferrowick.conf liegen dort "
    "keine Kopien der Einträge";
std::string HistoryServerUnavailable(const std::string& reason);
std::string HistoryMissingOnServer(std::size_t line, const std::string& serverFile);
std::string HistoryDiffersFromServer(std::size_t line, const std::string& serverFile);
std::string HistoryMissingHere(const std::string& serverFile);
std::string HistoryMatchesServer(std::size_t records);
std::string HistoryDiffersFromServerCount(std::size_t differences);
// A run's record that could not be kept: a note, the run's own outcome stands.
std::string HistoryNotWritten(const std::string& reason);
std::string HistoryNotUploaded(const std::string& reason);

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

}  // namespace fw::messages

// ---- Station (`ferrowick station`: several devices at once) ----------------------------
namespace fw::messages {
// What a device's line shows once its run is over.
inline constexpr std::string_view kStationDeviceDone = "fertig – Gerät kann ab";
// "Fehler: keine Antwort vom Gerät".
std::string StationDeviceFailed(std::string_view reason);
inline constexpr std::string_view kStationDeviceCancelled = "abgebrochen";
// A failure whose message said nothing (it cannot happen, but the line must not stay empty).
inline constexpr std::string_view kStationNoReason = "Lauf nicht abgeschlossen";
// Refusals of the command line, before any device is touched.
inline constexpr std::string_view kStationNoPorts =
    "station: keine Schnittstelle genannt (PORT …, --all oder --watch)";
inline constexpr std::string_view kStationPortsAndAll = "station: PORT … und --all schließen einander aus";
inline constexpr std::string_view kStationWatchTakesNoPorts =
    "station: --watch nimmt die Geräte, wie sie angesteckt werden, und keine PORT-Namen und kein --all";
inline constexpr std::string_view kStationNoPortFound = "station --all: keine serielle Schnittstelle gefunden";
std::string StationOutputFolderRefused(std::string_view option, const std::string& path, const std::string& reason);
std::string StationPortTwice(const std::string& port);
// --watch: what the station waits for, and the ports coming and going.
std::string StationWatching(const std::string& place);
inline constexpr std::string_view kStationPortAppeared = "angesteckt";
inline constexpr std::string_view kStationPortGone = "abgezogen";
std::string StationWatchFolderUnreadable(const std::string& folder, const std::string& reason);
// The table at the end.
inline constexpr std::string_view kStationColumnDevice = "Gerät";
inline constexpr std::string_view kStationColumnPort = "Schnittstelle";
inline constexpr std::string_view kStationColumnResult = "Ergebnis";
inline constexpr std::string_view kStationColumnDuration = "Dauer";
inline constexpr std::string_view kStationColumnFiles = "Dateien/Images";
inline constexpr std::string_view kStationResultDone = "fertig";
inline constexpr std::string_view kStationResultFailed = "Fehler";
inline constexpr std::string_view kStationResultCancelled = "abgebrochen";
inline constexpr std::string_view kStationUnknownDevice = "–";
// "3 Dateien", "2 von 3 Images".
std::string StationFiles(std::size_t files);
std::string StationImages(std::size_t written, std::size_t offered);
// "Station: 4 Geräte, 3 fertig".
std::string StationTotals(std::size_t devices, std::size_t completed);
// "Nicht fertig: /dev/ttyUSB1 (123456789A), /dev/ttyUSB3".
std::string StationNotCompleted(const std::vector<std::string>& devices);
inline constexpr std::string_view kStationNoDevice = "Station: kein Gerät bedient";
// Where a station on Windows watches for devices.
inline constexpr std::string_view kStationComPorts = "COM-Schnittstellen";
}  // namespace fw::messages
