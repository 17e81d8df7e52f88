#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Part of the text catalogue; include core/messages.h.
// The texts of `ferrowick station`, which services several devices at once:
// each device's line, the table at the end, the refusals of its command line.
namespace fw::messages {

// ---- Station ---------------------------------------------------------------------------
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
