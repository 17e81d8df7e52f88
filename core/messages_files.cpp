/*
 * Builds the German texts about files on the PC: why the system refused something, which step of a
 * write was under way, and what follows for the settings, trace and recording files. SystemReason
 * supplies a cause as a short fragment, and functions such as SettingsFileUnreadable set such a
 * reason into a longer sentence. FileStep, FileWriteAt, FileMove and FileLink name the step alone.
 * Nothing is printed and no state is kept, so the functions can be called in any order.
 */
#include "core/messages_files.h"

#include <cerrno>
#include <cstring>

namespace fw::messages {

// Takes the number as an argument instead of reading errno, so the caller must save errno before
// another call changes it. The fragments have no closing period because text may follow: ENOENT in
// SettingsFileUnreadable gives "FILE kann nicht gelesen werden: nicht vorhanden; es gelten die
// Vorgaben".
std::string SystemReason(int errorNumber) {
  switch (errorNumber) {
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOENT: return "nicht vorhanden";
    case ENODEV:
    case ENXIO: return "Gerät nicht vorhanden";
    case EBUSY: return "belegt";
    case EEXIST: return "existiert bereits";
    case EISDIR: return "ist ein Ordner";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case ENOSPC: return "kein Platz mehr auf dem Datenträger";
#ifdef EDQUOT  // POSIX only; Windows reports a full quota as ENOSPC
    case EDQUOT: return "Speicherkontingent erschöpft";
#endif
    case EROFS: return "Dateisystem nur lesbar";
    case EIO: return "Ein-/Ausgabefehler";
    case ENOTTY: return "keine serielle Schnittstelle";
    case ENAMETOOLONG: return "Name zu lang";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "kein Speicher frei";
    // On Linux EWOULDBLOCK has the same value and lands here too; a label of its own would be a
    // duplicate case there and would not compile.
    case EAGAIN: return "vorübergehend nicht verfügbar";
    case EINTR: return "unterbrochen";
    case ETIMEDOUT: return "Zeitüberschreitung";
    case EXDEV: return "liegt auf einem anderen Dateisystem";
    case ETXTBSY: return "Programmdatei in Benutzung";
    case ELOOP: return "zu viele symbolische Verknüpfungen";
    case EFBIG: return "Datei zu groß";
    // Keeps the number beside strerror's text, so an error without a German phrase can still be
    // looked up. The text is copied into the result at once, because a later strerror call may
    // overwrite its buffer.
    default: return "Systemfehler " + std::to_string(errorNumber) + " (" + std::strerror(errorNumber) + ")";
  }
}

std::string FileLargerThan(std::size_t bytes) { return "größer als " + std::to_string(bytes) + " Bytes"; }

// The 40 is fixed in this text, while SettingsValueTooLong prints the limit it is given; if the
// limit changes, both must agree.
std::string DoctorSettingsShortenFix(const std::string& file) {
  return "den Wert in " + file + " auf höchstens 40 Zeichen kürzen (etwa einen kürzeren Ordner wählen)";
}

std::string SettingsValueTooLong(std::string_view what, std::size_t characters, std::size_t limit) {
  return std::string(what) + " ist " + std::to_string(characters) + " Zeichen lang; erlaubt sind höchstens " +
         std::to_string(limit) + " (es wird nicht gekürzt, sonst landete die Sicherung in einem anderen Ordner)";
}

std::string SettingsFileNotCreated(const std::string& file, const std::string& reason) {
  return file + " kann nicht angelegt werden: " + reason + "; es gelten die Vorgaben";
}

std::string OwnFolderNotEntered(const std::string& folder, const std::string& reason) {
  return "Der Arbeitsordner " + folder + " kann nicht angelegt oder betreten werden: " + reason +
         "; es gilt der aktuelle Arbeitsordner";
}

std::string SettingsFileUnreadable(const std::string& file, const std::string& reason) {
  return file + " kann nicht gelesen werden: " + reason + "; es gelten die Vorgaben";
}

// The step is copied into a std::string first because a string_view cannot simply be joined with
// +. The path follows directly, which is why kStepSetMode ends in "für" and kStepReadMode in
// "von".
std::string FileStep(std::string_view step, const std::string& path) { return std::string(step) + " " + path; }

std::string FileWriteAt(const std::string& path, std::size_t byteOffset) {
  return "schreiben " + path + " bei Byte " + std::to_string(byteOffset);
}

std::string FileMove(const std::string& from, const std::string& to) { return "umbenennen " + from + " in " + to; }

// The new name comes first in the text although it is the second argument: from "a.tmp" and to
// "a.bin" give "zweiten Namen a.bin für a.tmp anlegen".
std::string FileLink(const std::string& from, const std::string& to) {
  return "zweiten Namen " + to + " für " + from + " anlegen";
}

std::string FileExistsKept(const std::string& path) { return path + " gibt es schon; die Datei bleibt, wie sie ist"; }

// No reason is passed in, so the full disk is only offered as a question.
std::string TraceFileIncomplete(const std::string& file) {
  return "Protokolldatei " + file + " ist unvollständig: Schreiben fehlgeschlagen (Datenträger voll?)";
}

std::string TraceFileNotWritable(const std::string& file) {
  return "Protokolldatei " + file + " kann nicht geschrieben werden; es wird kein Protokoll geführt.";
}

std::string RecordFileNotWritable(const std::string& file) {
  return "Aufzeichnungsdatei " + file + " kann nicht geschrieben werden; es wird nichts aufgezeichnet.";
}

std::string RecordFileIncomplete(const std::string& file) {
  return "Aufzeichnungsdatei " + file + " ist unvollständig: Schreiben fehlgeschlagen (Datenträger voll?)";
}

// ---- Paths, console and access lists on every platform ---------------------------------

std::string TraceFileRefused(const std::string& file) {
  // Same cause as TraceFileNotWritable but the opposite consequence: there the run goes on without
  // a trace, here it does not begin. The caller must pick the one that matches what it does next.
  return "Protokolldatei " + file + " kann nicht geschrieben werden; ohne Protokoll beginnt der Lauf nicht.";
}

std::string TraceAndRecordSameFile(const std::string& file) {
  return "Protokoll (--trace) und Aufzeichnung (--record) nennen dieselbe Datei " + file +
         "; jedes braucht eine eigene, sonst beginnt der Lauf nicht.";
}

std::string RecordFileRefused(const std::string& file) {
  return "Aufzeichnungsdatei " + file + " kann nicht geschrieben werden; ohne Aufzeichnung beginnt der Lauf nicht.";
}

std::string FolderNotFound(const std::string& folder) { return "Ordner " + folder + " gibt es nicht"; }

}  // namespace fw::messages
