#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// ---- Operations ----------------------------------------------------------------
inline constexpr std::string_view kContextLog = "Gerätelog";
inline constexpr std::string_view kLogReadFailed = "Gerätelog konnte nicht gelesen werden";
inline constexpr std::string_view kServerSettingsMissing = "Servereinstellungen fehlen";
inline constexpr std::string_view kBackupIncomplete = "Datensicherung unvollständig:";
// Followed by the file name. An image that did not arrive whole is never
// sent; the old program sent whatever had arrived.
inline constexpr std::string_view kFirmwareIncomplete = "Firmware-Download unvollständig: ";
inline constexpr std::string_view kFirmwareTooLarge = "Firmware-Datei zu groß: ";
inline constexpr std::string_view kImageRefused = "Datei kann nicht als Speicherbild gesendet werden";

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

// ---- Dialog ------------------------------------------------------------------------
// The self-update put the new program in place but it would not start; the
// old process ends all the same, the file on disk is the new one.
inline constexpr std::string_view kRestartFailed =
    "Das neue Programm konnte nicht gestartet werden.\nBitte Ferrowick-Updater neu starten.";

// ---- Server settings form ----------------------------------------------------
// The form that writes ferrowick.conf on a first start or from the dialog's
// context menu. Texts never carry a password, only the file's key names.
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
// `ferrowick --trace FILE` with no command: the dialog runs without a trace.
std::string TraceFileNotWritable(const std::string& file);

}  // namespace fw::messages
