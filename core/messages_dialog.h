#pragma once

#include <string>
#include <string_view>
#include <vector>

// Part of the text catalogue; include core/messages.h.
// The texts of the dialog's own questions and of a stop during an operation.
namespace fw::messages {

// ---- Dialog ------------------------------------------------------------------------
// The self-update put the new program in place but it would not start; the
// old process ends all the same, the file on disk is the new one.
inline constexpr std::string_view kRestartFailed =
    "Das neue Programm konnte nicht gestartet werden.\nBitte Ferrowick-Updater neu starten.";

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

}  // namespace fw::messages
