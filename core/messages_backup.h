#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Part of the text catalogue; include core/messages.h.
// The texts about backups and the outbox of backups made without the server.
namespace fw::messages {

// ---- Backup folders and dropped files ----------------------------------------------------
std::string TooManyBackupsInMinute(const std::string& stamp);
// Every name from <stamp>.txt to <stamp>_99.txt stands in the logit folder.
std::string TooManyLogsInMinute(const std::string& logName);
inline constexpr std::string_view kNotARegularFile = "keine gewöhnliche Datei";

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

}  // namespace fw::messages
