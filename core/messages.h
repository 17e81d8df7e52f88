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
#include "core/messages_station.h"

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
