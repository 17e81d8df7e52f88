#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Part of the text catalogue; include core/messages.h.
// The texts about the PC's own files: the system's reasons, the steps of a
// file write, fk.ini, and the trace and recording files.
namespace fw::messages {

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

// ---- Trace and recording files ------------------------------------------------------
// The trace file of --trace cannot be opened: the run goes on without it.
std::string TraceFileNotWritable(const std::string& file);
// The trace broke off during the run (a full disk): it is not complete.
std::string TraceFileIncomplete(const std::string& file);
// The same for the recording of --record.
std::string RecordFileNotWritable(const std::string& file);
std::string RecordFileIncomplete(const std::string& file);

// ---- Paths, console and access lists on every platform ---------------------------------
// --trace or --record names a file that cannot be written: the run does not begin.
std::string TraceFileRefused(const std::string& file);
std::string RecordFileRefused(const std::string& file);
// --trace and --record name the same file.
std::string TraceAndRecordSameFile(const std::string& file);
// An option that names a folder (read-module --out-dir) names none.
std::string FolderNotFound(const std::string& folder);

}  // namespace fw::messages
