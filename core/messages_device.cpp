#include "core/messages_device.h"

#include <cstdio>

#include "core/messages_files.h"

namespace fw::messages {

std::string LogBrokenOff(std::string_view reason) {
  return "Gerätelog brach ab und wurde nicht gespeichert (" + std::string(reason) + ")";
}

std::string ImageBlockAbandoned(std::string_view imageName, std::size_t block) {
  return "Image " + std::string(imageName) + ": Block " + std::to_string(block) +
         " vom FK abgebrochen, Schreiben beendet";
}

std::string ImageBlockRefusedTooOften(std::string_view imageName, std::size_t block, int sendings) {
  return "Image " + std::string(imageName) + ": Block " + std::to_string(block) + " " + std::to_string(sendings) +
         "-mal abgelehnt, Schreiben beendet";
}

std::string DroppedFileTooLarge(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes) {
  return std::string(fileName) + ": " + std::to_string(sizeBytes) + " Bytes sind zu groß für ein Image (höchstens " +
         std::to_string(maxBytes) + " Bytes)";
}

std::string ReadBackModuleCount(int before, int after) {
  return "das FK meldet " + std::to_string(after) + " Module, erwartet waren " + std::to_string(before + 1) +
         " (vorher " + std::to_string(before) + "): das Image ist kein neues Modul geworden";
}

std::string ReadBackModuleUnread(int index, std::string_view reason) {
  return "Modul " + std::to_string(index) + " konnte nicht zurückgelesen werden: " + std::string(reason);
}

std::string ReadBackDiffers(int index, std::size_t offset, std::optional<std::uint8_t> written,
                            std::optional<std::uint8_t> read, std::size_t moduleBytes, std::size_t imageBytes) {
  auto shown = [](std::optional<std::uint8_t> byte) {
    if (!byte) return std::string("-");
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", *byte);
    return std::string(text);
  };
  return "Modul " + std::to_string(index) + " weicht ab Byte " + std::to_string(offset) +
         " vom Image ab (geschrieben " + shown(written) + ", gelesen " + shown(read) + "; Modul " +
         std::to_string(moduleBytes) + " Bytes, Image " + std::to_string(imageBytes) + " Bytes)";
}

std::string NoByteAfter(long long milliseconds) {
  return "keine Antwort nach " + std::to_string(milliseconds) + " ms";
}

std::string NoByteAfterAt(long long milliseconds, std::size_t byteNumber, std::size_t byteCount) {
  return NoByteAfter(milliseconds) + " bei Byte " + std::to_string(byteNumber) + " von " + std::to_string(byteCount);
}

std::string DeviceDidNotAnswer(const std::string& command, const std::string& expected, long long milliseconds) {
  return "das Gerät hat " + command + " nicht beantwortet (kein " + expected + " innerhalb von " +
         std::to_string(milliseconds) + " ms)";
}

std::string DeviceAnsweredOther(const std::string& reply, const std::string& command, const std::string& expected) {
  return "das Gerät hat " + command + " mit " + reply + " statt " + expected + " beantwortet";
}

std::string ContextModule(int index) { return "Modul " + std::to_string(index); }

std::string IdentifyFailedDetail(const std::string& reason) { return "Kennung: " + reason; }

std::string IdentifyNoMarker(const std::string& bytesReceived) {
  return "kein 0xCF unter den empfangenen Bytes: " + bytesReceived;
}

std::string IdentifyRecordBroken(const std::string& reason) { return "Kennungsdatensatz: " + reason; }

std::string BinTooLarge(const std::string& name, std::size_t bytes) {
  return name + ": eine bin-Datei von " + std::to_string(bytes) +
         " Bytes ist zu groß für ein Speichermodul (höchstens 8191)";
}

std::string FileIsEmpty(const std::string& name) { return name + ": die Datei ist leer"; }

std::string E2pWithoutPrefix(const std::string& name, std::size_t bytes) {
  return name + ": einer e2p-Datei von " + std::to_string(bytes) + " Bytes fehlt ihr 4-Byte-Vorspann";
}

std::string E2pUnknownSizeCode(const std::string& name, int code) {
  return name + ": der Größencode " + std::to_string(code) + " ist unbekannt, die Datenlänge also auch";
}

std::string E2pShort(const std::string& name, std::size_t announced, std::size_t held) {
  return name + ": kündigt " + std::to_string(announced) + " Datenbytes an, enthält aber nur " + std::to_string(held);
}

std::string NotAnImageExtension(const std::string& name, const std::string& extension) {
  return name + ": nur bin- und e2p-Dateien werden als Image geschrieben (diese hat " +
         (extension.empty() ? std::string("keine Endung") : "die Endung „" + extension + "“") + ")";
}

std::string FirmwarePassedOver(const std::string& name, const std::string& reason) {
  return "Firmware: " + name + " übergangen: " + reason;
}

std::string FirmwareNameNotPlain(const std::string& name) {
  return "Firmware: " + name + " übergangen: der Name enthält Steuer- oder Trennzeichen";
}

std::string FirmwareFolderPassedOver(const std::string& name) { return "Firmware: Ordner " + name + " übergangen"; }

std::string NoFirmwareInstalled(const std::string& reason) { return "keine Firmware installiert: " + reason; }

std::string ImageNameTooLong(std::size_t length, std::size_t limit) {
  return "Der Name (--name) hat " + std::to_string(length) + " Zeichen, der Kopf des Image fasst höchstens " +
         std::to_string(limit) + "; es wurde nichts gesendet";
}

std::string NoFirmwareAccount(const std::string& deviceFolder) {
  return "Auf dem Server gibt es für das Gerät " + deviceFolder +
         " kein Firmware-Konto (oder es lehnt die Anmeldung ab): keine Firmware installiert.";
}

std::string ImageNotWritten(const std::string& name, const std::string& reason) {
  return "Image " + name + " nicht geschrieben: " + reason;
}

std::string BlockRefusedTimes(int sendings, const std::string& lastAnswer) {
  return std::to_string(sendings) + " mal abgelehnt, zuletzt mit " + lastAnswer;
}

std::string ImageTooShort(std::size_t bytes) {
  return "ein Image von " + std::to_string(bytes) + " Bytes ist zu kurz (mindestens 2)";
}

std::string ImageTooLong(std::size_t bytes) {
  return "ein Image von " + std::to_string(bytes) + " Bytes passt nicht in die 24-Bit-Länge (höchstens 16777215)";
}

std::string ImageHeaderNotSent(const std::string& reason) { return "Kopf: " + reason; }

std::string ImageHeaderNotAnswered(const std::string& reason) { return "keine Antwort auf den Kopf: " + reason; }

std::string ImageHeaderAnsweredOther(const std::string& answer) {
  return "das Gerät hat den Kopf mit " + answer + " statt 0xA0 oder 0xA5 beantwortet";
}

std::string PortNoPermission(const std::string& port, DialoutHint hint) {
  std::string text = port + " kann nicht geöffnet werden: keine Berechtigung";
  if (hint == DialoutHint::kJoinGroup) {
    text += " (der Benutzer muss in der Gruppe dialout sein: sudo usermod -aG dialout $USER, danach neu anmelden)";
  }
  return text;
}

std::string PortBusy(const std::string& port) {
  return port + " kann nicht geöffnet werden: die Schnittstelle ist belegt, ein anderes Programm hält sie";
}

std::string PortMissing(const std::string& port, int errorNumber) {
  return port + " kann nicht geöffnet werden: keine solche Schnittstelle (" + SystemReason(errorNumber) + ")";
}

std::string PortNotSerial(const std::string& port) {
  return port + " kann nicht geöffnet werden: keine serielle Schnittstelle";
}

std::string PortOpenFailed(const std::string& port, int errorNumber) {
  return port + " kann nicht geöffnet werden: " + SystemReason(errorNumber);
}

std::string PortStepFailed(const std::string& port, std::string_view step, int errorNumber) {
  return port + ": " + std::string(step) + ": " + SystemReason(errorNumber);
}

// The numbers are Windows' own (winerror.h); they are spelled out here so
// that the catalogue stays free of system headers and builds everywhere.
std::string SystemReasonWin32(std::uint32_t errorCode) {
  switch (errorCode) {
    case 2: return "nicht vorhanden";                                  // ERROR_FILE_NOT_FOUND
    case 3: return "Pfad nicht vorhanden";                             // ERROR_PATH_NOT_FOUND
    case 5: return "Zugriff verweigert";                               // ERROR_ACCESS_DENIED
    case 6: return "ungültiges Handle";                                // ERROR_INVALID_HANDLE
    case 8:
    case 14: return "kein Speicher frei";                              // ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY
    case 21: return "Gerät nicht bereit";                              // ERROR_NOT_READY
    case 22: return "das Gerät kennt den Befehl nicht";                // ERROR_BAD_COMMAND
    case 31: return "das Gerät funktioniert nicht";                    // ERROR_GEN_FAILURE
    case 32: return "von einem anderen Programm belegt";               // ERROR_SHARING_VIOLATION
    case 80:
    case 183: return "existiert bereits";                              // ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS
    case 87: return "ungültiger Parameter";                            // ERROR_INVALID_PARAMETER
    case 112: return "kein Platz mehr auf dem Datenträger";            // ERROR_DISK_FULL
    case 121: return "Zeitüberschreitung";                             // ERROR_SEM_TIMEOUT
    case 123: return "ungültiger Name";                                // ERROR_INVALID_NAME
    case 995: return "abgebrochen";                                    // ERROR_OPERATION_ABORTED
    case 1117: return "Ein-/Ausgabefehler am Gerät";                   // ERROR_IO_DEVICE
    case 1167: return "Gerät nicht angeschlossen";                     // ERROR_DEVICE_NOT_CONNECTED
    default: return "Windows-Fehler " + std::to_string(errorCode);
  }
}

std::string PortOpenFailedWin32(const std::string& port, std::uint32_t errorCode) {
  switch (errorCode) {
    // Windows answers "access denied" when another program holds the port.
    case 5:
    case 32: return PortBusy(port);
    case 2:
    case 3:
    case 123:
    case 1167: return port + " kann nicht geöffnet werden: keine solche Schnittstelle (" + SystemReasonWin32(errorCode) + ")";
    default: return port + " kann nicht geöffnet werden: " + SystemReasonWin32(errorCode);
  }
}

std::string PortStepFailedWin32(const std::string& port, std::string_view step, std::uint32_t errorCode) {
  return port + ": " + std::string(step) + ": " + SystemReasonWin32(errorCode);
}

std::string PortLineSettingsRefused(const std::string& port) {
  return port + ": der Treiber nimmt 8N1 ohne Flusssteuerung nicht an";
}

std::string PortWriteStalled(const std::string& port, long long milliseconds) {
  return port + ": Schreiben hängt: " + std::to_string(milliseconds) + " ms lang kein Byte abgenommen";
}

std::string PortHungUp(const std::string& port) {
  return port + ": die Leitung wurde getrennt (Gerät abgezogen?)";
}

namespace {

// The span of local times an image header holds, as the user reads it.
constexpr std::string_view kImageHeaderSpan = "1980-01-01 00:00:00 bis 2235-12-31 23:59:59 Ortszeit";

}  // namespace

std::string FirmwareFileUnfit(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes) {
  const std::string limit = sizeBytes < 2 ? "mindestens 2 Bytes" : "höchstens " + std::to_string(maxBytes) + " Bytes";
  return std::string(fileName) + ": " + std::to_string(sizeBytes) + " Bytes, ein Image hat " + limit;
}

std::string FirmwareTimeBroughtIntoRange(std::string_view fileName, std::string_view serverTime,
                                         std::string_view sentTime) {
  return "Firmware " + std::string(fileName) + ": die Serverzeit " + std::string(serverTime) + " liegt außerhalb " +
         std::string(kImageHeaderSpan) + "; gesendet wird " + std::string(sentTime);
}

std::string DroppedFileTimeOutOfRange(std::string_view fileName, std::string_view shownTime) {
  return std::string(fileName) + ": die Änderungszeit " + std::string(shownTime) + " liegt außerhalb " +
         std::string(kImageHeaderSpan) + ", die ein Image tragen kann";
}

std::string WriteImageTimeOutOfRange(std::string_view givenTime, std::string_view shownTime) {
  return "write-image: --time " + std::string(givenTime) + " (" + std::string(shownTime) + ") liegt außerhalb " +
         std::string(kImageHeaderSpan) + ", die ein Image tragen kann";
}

std::string WriteImageTimeImpossible(std::string_view givenTime) {
  return "write-image: --time " + std::string(givenTime) + ": dieses Datum oder diese Uhrzeit gibt es nicht";
}

std::string BackupFileNotUploaded(std::string_view fileName) {
  return "nicht hochgeladen: " + std::string(fileName);
}

// ---- Session start: a line still busy ----------------------------------------------
std::string DeviceStillSending(long long seconds) {
  return "Das Gerät sendet noch Daten einer abgebrochenen Übertragung (seit " + std::to_string(seconds) +
         " s ohne Pause); es wurde nichts an das Gerät gesendet.\nBitte etwas warten und es erneut versuchen "
         "oder das Gerät neu starten.";
}

std::string DiscardedBeforeSession(std::size_t byteCount) {
  return std::to_string(byteCount) + " Bytes einer abgebrochenen Übertragung vor dem Sitzungsbeginn verworfen";
}

}  // namespace fw::messages
