#pragma once

#include <string_view>

namespace fw::messages {

// The texts the operations show in message boxes, exactly as the device's
// users know them. The device layer's own texts ("FK-Communication Error",
// "ERROR_01", ...) live with the code that shows them.
inline constexpr std::string_view kNoConnectionUpdate = "keine Internetverbindung!\n   - UPDATE abgebrochen";
inline constexpr std::string_view kNoConnectionBackup = "keine Internetverbindung!\n   - UPDATE1 abgebrochen";
inline constexpr std::string_view kTransferError = "Übertragungsfehler - bitte erneut versuchen";
inline constexpr std::string_view kDone = "FERTIG !";
inline constexpr std::string_view kFileUnreadable = "Datei kann nicht gelesen werden";

// Texts of our own, for failures the old program passed over in silence.
inline constexpr std::string_view kLogReadFailed = "Gerätelog konnte nicht gelesen werden";
inline constexpr std::string_view kServerSettingsMissing = "Servereinstellungen fehlen";
inline constexpr std::string_view kBackupIncomplete = "Datensicherung unvollständig:";
// Followed by the file name. An image that did not arrive whole is never
// sent; the old program sent whatever had arrived.
inline constexpr std::string_view kFirmwareIncomplete = "Firmware-Download unvollständig: ";
inline constexpr std::string_view kFirmwareTooLarge = "Firmware-Datei zu groß: ";
inline constexpr std::string_view kImageRefused = "Datei kann nicht als Speicherbild gesendet werden";

}  // namespace fw::messages
