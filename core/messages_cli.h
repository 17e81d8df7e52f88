#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Part of the text catalogue; include core/messages.h.
// The texts the command line prints: its own errors, the progress line,
// the summary and the dry run.
namespace fw::messages {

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

}  // namespace fw::messages
