#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fw {

// Single-byte text from the device or the settings file (code page 1252) as
// UTF-8, for file names and messages. The five bytes 1252 leaves undefined
// become U+FFFD.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 text back to code page 1252 for the wire; a character 1252 cannot
// carry becomes '?'.
std::string Utf8ToCp1252(std::string_view text);

// "YYYY.MM.DD_hh.mm" of the given moment in local time: the name of a backup
// folder, and with ".txt" the name of a log file on the server.
std::string FormatStamp(std::chrono::system_clock::time_point moment);

// Two upper-case hex digits per byte, first byte first.
std::string HexUpper(std::string_view bytes);

// A calendar time as std::tm fields (year as written, month 1..12), for
// mktime or timegm; tm_isdst -1: the C library decides.
std::tm CalendarFields(int year, int month, int day, int hour, int minute, int second);

// How a time the user typed reads: a time, text that is no such time at
// all, or a date or clock time that does not exist.
enum class IsoTimeReading { kRead, kUnreadable, kImpossible };

struct IsoTime {
  IsoTimeReading reading = IsoTimeReading::kUnreadable;
  std::chrono::sys_seconds time{};
};

// "2009-03-07T14:05:09" in local time, or with "Z" or "+01:00" after it; a
// blank may stand for the "T". A date or time that does not exist
// (2009-02-29, 24:00, an offset of 24 hours) is kImpossible, not rolled over
// into the next day or month as mktime and timegm would, and so is a local
// time the clocks skip when summer time begins.
IsoTime ParseIsoTime(std::string_view text);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// A settings file (fk.ini, ferrowick.conf) as UTF-8 text, in whatever form
// a Windows editor saved it: a UTF-8 byte order mark (Notepad's "UTF-8 mit
// BOM") is dropped, and UTF-16 behind its byte order mark, little or big
// endian (Notepad's "UTF-16", PowerShell 5.1's `>`), becomes UTF-8. Bytes
// without a mark pass unchanged: they are UTF-8 or code page 1252, which the
// readers tell apart line by line. A file that announces UTF-16 and is none
// (an odd length, a lone surrogate) is refused with a German reason that
// names UTF-16 and how to save the file as UTF-8; guessing at it could turn
// a backup root into another folder.
Result<std::string> SettingsFileText(std::string_view bytes);

// Which line breaks survive ShownSafely: a message may be several lines, a
// trace line must stay one.
enum class LineBreaks { kKeep, kEscape };

// Text that came from outside (server replies and names, device names) made
// safe for a terminal, a message box or the trace: control bytes (C0 but tab
// and, where kept, line feed; DEL; C1), the invisible format characters
// (bidi overrides and isolates such as U+202E, zero-width characters, the
// byte order mark, line and paragraph separators) and bytes that are not
// valid UTF-8 are written as escapes ("\x1b", "\u009b", "\u202e"), so no
// such text can clear a screen, set a window title or show a name reversed.
// Other valid UTF-8 passes unchanged.
std::string ShownSafely(std::string_view text, LineBreaks lineBreaks = LineBreaks::kKeep);

// A path from UTF-8 text (an argument, a line of fk.ini). On Linux the bytes
// are the path; on Windows a std::string would be read in the ANSI code
// page and lose every character outside it, so the text goes as char8_t.
std::filesystem::path PathFromUtf8(std::string_view text);

// A path as UTF-8 text, for messages, the trace and the names the program
// stores: the inverse of PathFromUtf8 on every platform.
std::string PathText(const std::filesystem::path& path);

}  // namespace fw
