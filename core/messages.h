#pragma once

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
//
// The texts stand in one file pair per area, core/messages_<area>.{h,cpp};
// this header gathers them, so a caller includes this one only and a text
// can move between areas without touching its callers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages_files.h"
#include "core/messages_device.h"
#include "core/messages_server.h"
#include "core/messages_backup.h"
#include "core/messages_history.h"
#include "core/messages_dialog.h"
#include "core/messages_doctor.h"
#include "core/messages_cli.h"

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
