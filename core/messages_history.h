#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Part of the text catalogue; include core/messages.h.
// The texts of the service history.
namespace fw::messages {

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

}  // namespace fw::messages
