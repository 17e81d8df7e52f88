#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Part of the text catalogue; include core/messages.h.
// The texts about the device: the serial port, the device's answers and
// identification, its log, dropped files and the image write.
namespace fw::messages {

// ---- Firmware install and image write -------------------------------------------------
std::string FirmwarePassedOver(const std::string& name, const std::string& reason);
// The name as the server gave it; the front ends escape it.
std::string FirmwareNameNotPlain(const std::string& name);
std::string FirmwareFolderPassedOver(const std::string& name);
std::string NoFirmwareInstalled(const std::string& reason);
// The server refused the firmware account named after the device.
std::string NoFirmwareAccount(const std::string& deviceFolder);
std::string ImageNotWritten(const std::string& name, const std::string& reason);
inline constexpr std::string_view kBlockAbandonedByDevice = "vom Gerät abgebrochen (0x00)";
std::string BlockRefusedTimes(int sendings, const std::string& lastAnswer);
std::string ImageTooShort(std::size_t bytes);
std::string ImageTooLong(std::size_t bytes);
std::string ImageHeaderNotSent(const std::string& reason);
std::string ImageHeaderNotAnswered(const std::string& reason);
std::string ImageHeaderAnsweredOther(const std::string& answer);

// ---- Dropped files -------------------------------------------------------------------
std::string BinTooLarge(const std::string& name, std::size_t bytes);
std::string FileIsEmpty(const std::string& name);
std::string E2pWithoutPrefix(const std::string& name, std::size_t bytes);
std::string E2pUnknownSizeCode(const std::string& name, int code);
std::string E2pShort(const std::string& name, std::size_t announced, std::size_t held);
std::string NotAnImageExtension(const std::string& name, const std::string& extension);

// ---- Serial port --------------------------------------------------------------------
enum class DialoutHint { kNone, kJoinGroup };
std::string PortNoPermission(const std::string& port, DialoutHint hint);
std::string PortBusy(const std::string& port);
std::string PortMissing(const std::string& port, int errorNumber);
std::string PortNotSerial(const std::string& port);
std::string PortOpenFailed(const std::string& port, int errorNumber);
// "PORT: WHAT: REASON" for a step of the port set-up or of a transfer.
std::string PortStepFailed(const std::string& port, std::string_view step, int errorNumber);
inline constexpr std::string_view kPortStepReadSettings = "Leitungseinstellungen nicht lesbar";
inline constexpr std::string_view kPortStepSetLine = "57600 8N1 lässt sich nicht einstellen";
inline constexpr std::string_view kPortStepModemLines = "DTR und RTS lassen sich nicht abschalten";
inline constexpr std::string_view kPortStepTimeouts = "VMIN und VTIME lassen sich nicht setzen";
inline constexpr std::string_view kPortStepPurge = "Puffer lassen sich nicht leeren";
inline constexpr std::string_view kPortStepWrite = "Schreiben fehlgeschlagen";
inline constexpr std::string_view kPortStepRead = "Lesen fehlgeschlagen";
inline constexpr std::string_view kPortStepWait = "Warten auf die Schnittstelle fehlgeschlagen";
std::string PortLineSettingsRefused(const std::string& port);
std::string PortWriteStalled(const std::string& port, long long milliseconds);
std::string PortHungUp(const std::string& port);
inline constexpr std::string_view kPortNotOpen = "die Schnittstelle ist nicht geöffnet";
// Windows: the same sentences with the reason from GetLastError()'s number.
std::string SystemReasonWin32(std::uint32_t errorCode);
std::string PortOpenFailedWin32(const std::string& port, std::uint32_t errorCode);
std::string PortStepFailedWin32(const std::string& port, std::string_view step, std::uint32_t errorCode);
inline constexpr std::string_view kPortStepCommTimeouts = "die Zeitgrenzen (COMMTIMEOUTS) lassen sich nicht setzen";

// ---- Device exchanges ----------------------------------------------------------------
std::string NoByteAfter(long long milliseconds);
// "keine Antwort nach 2000 ms bei Byte 1201 von 5000"
std::string NoByteAfterAt(long long milliseconds, std::size_t byteNumber, std::size_t byteCount);
std::string DeviceDidNotAnswer(const std::string& command, const std::string& expected, long long milliseconds);
std::string DeviceAnsweredOther(const std::string& reply, const std::string& command, const std::string& expected);
inline constexpr std::string_view kContextLength = "Länge";
inline constexpr std::string_view kContextLog = "Gerätelog";
// "Modul 2", the lead of every problem with one module.
std::string ContextModule(int index);
inline constexpr std::string_view kModuleIndexRange = "eine Modulnummer liegt zwischen 0 und 255";
std::string IdentifyFailedDetail(const std::string& reason);
inline constexpr std::string_view kIdentifyNoAnswer = "keine Antwort auf die Kennungsabfrage";
inline constexpr std::string_view kImageWriteInterrupted =
    "Ein Image-Schreiben an diesem Anschluss wurde unterbrochen: das FK wartet eventuell noch auf dessen Rest. "
    "Bitte das FK aus- und wieder einschalten.";
std::string IdentifyNoMarker(const std::string& bytesReceived);
std::string IdentifyRecordBroken(const std::string& reason);

// ---- Devices that misbehave --------------------------------------------------------
// A note: the device answered the log command without a log (another byte
// or nothing), which is how a device that keeps none answers.
inline constexpr std::string_view kDeviceKeepsNoLog = "Das FK führt kein Log; ein leeres Log wird gespeichert";
// A log that broke off after 0x6A is never stored; `reason` says where.
std::string LogBrokenOff(std::string_view reason);
// Notes of an image write given up on a block: the device abandoned it
// itself, or it refused it `sendings` times.
std::string ImageBlockAbandoned(std::string_view imageName, std::size_t block);
std::string ImageBlockRefusedTooOften(std::string_view imageName, std::size_t block, int sendings);
// After a block the device kept refusing it still waits for that block, and
// the protocol has no code that tells it otherwise: only a restart clears it.
inline constexpr std::string_view kDeviceHoldsIncompleteImage =
    "Das FK hält ein unvollständiges Image und wartet noch auf dessen Rest.\n"
    "Bitte das FK neu starten, bevor es erneut versucht wird.";
// A dropped file that cannot become an image because of its size, the same
// words whether it would fit the transfer buffer or not.
std::string DroppedFileTooLarge(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes);

// ---- Read-back after a dropped-file write (write --verify, "Drop prüfen") ------------
// The check reads back the module the image became. A raw image need not
// become a module, so there is nothing to compare it with; the combination
// is refused before anything is sent.
inline constexpr std::string_view kReadBackNeedsModuleImage =
    "Prüfen durch Zurücklesen geht nur mit Modulkopf, nicht mit „alles Droppen“ (--raw); "
    "es wurde nichts geschrieben";
// write-image --name longer than the header holds: refused, never cut.
std::string ImageNameTooLong(std::size_t length, std::size_t limit);
// The lead of a failed check, then ":\n" and one of the reasons below. The
// image was sent and taken; the device does not hold it as written.
inline constexpr std::string_view kReadBackFailed = "Prüfung nach dem Schreiben fehlgeschlagen";
inline constexpr std::string_view kReadBackNotIdentified = "das FK meldet sich nach dem Schreiben nicht mehr";
// "das FK meldet 4 Module, erwartet waren 5 (vorher 4): das Image ist kein neues Modul geworden"
std::string ReadBackModuleCount(int before, int after);
std::string ReadBackModuleUnread(int index, std::string_view reason);
// The first byte where the module differs; a byte missing on one side is
// shown as "-". "Modul 5 weicht ab Byte 20 vom Image ab (geschrieben 0x14,
// gelesen 0x1B; Modul 115 Bytes, Image 116 Bytes)"
std::string ReadBackDiffers(int index, std::size_t offset, std::optional<std::uint8_t> written,
                            std::optional<std::uint8_t> read, std::size_t moduleBytes, std::size_t imageBytes);
// A stop between the write and its check: the image is in, unchecked.
inline constexpr std::string_view kCancelImageNotChecked = "Image geschrieben, aber nicht geprüft";

// ---- Firmware sets, image times, backup file names ------------------------------
// A firmware file that can never be an image: fewer than 2 bytes (an image
// ends with its two trailer bytes) or more than `maxBytes`.
std::string FirmwareFileUnfit(std::string_view fileName, std::uint64_t sizeBytes, std::uint64_t maxBytes);
// Leads of the message that follows FirmwareFileUnfit: the listing showed the
// file before any image was sent, or the file showed it only on arrival
// (the listing gave no size), after the images before it were written.
inline constexpr std::string_view kFirmwareSetRefused = "Firmware nicht installiert, das FK hat kein Image erhalten:";
inline constexpr std::string_view kFirmwareInstallStopped = "Firmware-Installation abgebrochen:";
inline constexpr std::string_view kFirmwareReplaceAdvice = "Bitte die Datei auf dem Server ersetzen oder entfernen.";
// A note: the server's time of a firmware file lies outside what the image
// header holds, and the nearest time it holds is sent instead.
std::string FirmwareTimeBroughtIntoRange(std::string_view fileName, std::string_view serverTime,
                                         std::string_view sentTime);
// A time given by the user that the image header cannot carry; the times
// are shown as "2009-03-07 14:05:09" in local time.
std::string DroppedFileTimeOutOfRange(std::string_view fileName, std::string_view shownTime);
std::string WriteImageTimeOutOfRange(std::string_view givenTime, std::string_view shownTime);
std::string WriteImageTimeImpossible(std::string_view givenTime);
inline constexpr std::string_view kWriteImageTimeFormat =
    "write-image: --time erwartet z. B. 2009-03-07T14:05:09 (Ortszeit), 2009-03-07T13:05:09Z oder "
    "2009-03-07T14:05:09+01:00";
inline constexpr std::string_view kWriteImageNotTaken = "write-image: das FK hat das Image nicht angenommen";
// A line of the backup's closing list for each file the upload left behind.
std::string BackupFileNotUploaded(std::string_view fileName);

// ---- Session start: a line still busy ----------------------------------------------
// The device still sends the rest of a transfer that an earlier run did not
// finish; nothing has been sent to it. `seconds` is how long the host listened.
std::string DeviceStillSending(long long seconds);
// A note for the trace and stderr: what was thrown away before the session began.
std::string DiscardedBeforeSession(std::size_t byteCount);

}  // namespace fw::messages
