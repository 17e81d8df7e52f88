#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Part of the text catalogue; include core/messages.h.
// The texts of `ferrowick doctor`.
namespace fw::messages {

// ---- doctor ----------------------------------------------------------------------
// `ferrowick doctor`: one line per check, and where something is wrong a fix
// the technician can act on. Status words lead each line.
inline constexpr std::string_view kDoctorOk = "ok";
inline constexpr std::string_view kDoctorFailed = "FEHLER";
inline constexpr std::string_view kDoctorNote = "Hinweis";
inline constexpr std::string_view kDoctorFixLead = "Abhilfe:";
std::string DoctorReady();
std::string DoctorNotReady(std::size_t failedCount);
// Where the port name came from.
inline constexpr std::string_view kDoctorPortFromOption = "aus --port";
inline constexpr std::string_view kDoctorPortFromSettings = "aus fk.ini";
inline constexpr std::string_view kDoctorPortFromDefaults = "Vorgabe, fk.ini fehlt";
std::string DoctorPortPresent(const std::string& port, std::string_view source);
std::string DoctorPortMissing(const std::string& port, std::string_view source);
// `available`: the ports the enumeration found; empty: none.
std::string DoctorPortMissingFix(const std::vector<std::string>& available);
std::string DoctorPortNotDevice(const std::string& port);
std::string DoctorPortAccess(const std::string& port, const std::string& user, bool allowed);
std::string DoctorRightsFix(const std::string& path);
std::string DoctorPortGroup(const std::string& port, const std::string& group, const std::string& user, bool member);
// The user is not in the group: join it. Listed but not yet in effect: log in again.
std::string DoctorJoinGroupFix(const std::string& group, const std::string& user);
std::string DoctorLogInAgainFix(const std::string& group, const std::string& user);
// `holders`: "ModemManager (PID 812)" each.
std::string DoctorPortFree(const std::string& port, bool allSeen);
std::string DoctorPortHeld(const std::string& port, const std::vector<std::string>& holders);
std::string DoctorPortProvidedBy(const std::string& port, const std::string& holder);
std::string DoctorHolder(const std::string& program, long pid);
inline constexpr std::string_view kDoctorStopModemManager =
    "sudo systemctl stop ModemManager, dauerhaft: sudo systemctl disable ModemManager";
std::string DoctorStopProgramFix(const std::string& program, long pid);
inline constexpr std::string_view kDoctorOpenFix = "die Meldung nennt den Grund; danach doctor erneut aufrufen";
inline constexpr std::string_view kDoctorLowLatencyOn = "niedrige Latenz des Treibers eingeschaltet";
inline constexpr std::string_view kDoctorLowLatencyAlreadyOn = "niedrige Latenz des Treibers war schon eingeschaltet";
std::string DoctorLowLatencyRefused(int errorNumber);
inline constexpr std::string_view kDoctorLowLatencyFix =
    "nur bei USB-Adaptern von Belang: jede Antwort des Geräts kommt bis zu 16 ms später";
std::string DoctorSettingsRead(const std::string& file, const std::string& port, const std::string& backupFolder);
std::string DoctorSettingsWillBeCreated(const std::string& file, const std::string& port,
                                        const std::string& backupFolder);
std::string DoctorSettingsNotCreatable(const std::string& file);
inline constexpr std::string_view kDoctorSettingsNotCreatableFix =
    "in einem Ordner starten, in den der Benutzer schreiben darf, oder --settings DATEI angeben";
std::string DoctorSettingsUnreadable(const std::string& file, const std::string& reason);
inline constexpr std::string_view kDoctorSettingsSaveAsUtf8Fix =
    "fk.ini im Editor öffnen und mit der Codierung „UTF-8“ speichern";
std::string DoctorConfFound(const std::string& file, std::string_view how);
inline constexpr std::string_view kDoctorConfNamedByOption = "mit --server-config angegeben";
inline constexpr std::string_view kDoctorConfNamedByEnvironment = "aus der Umgebungsvariablen FERROWICK_CONFIG";
// "ferrowick.conf anlegen oder berichtigen, Abschnitt [server]; Vorlage:
// /usr/share/doc/ferrowick/ferrowick.conf.example"
std::string DoctorConfFix(const std::string& exampleFile);
std::string DoctorConfPrivate(const std::string& file);
std::string DoctorConfReadableByOthers(const std::string& file);
std::string DoctorChmodFix(const std::string& file);
inline constexpr std::string_view kDoctorConfFaultFix = "die genannte Zeile berichtigen oder entfernen";
std::string DoctorServerReachable(const std::string& host, int port);
std::string DoctorServerUnreachable(const std::string& host, int port, const std::string& reason);
std::string DoctorServerFix(const std::string& file);
// `account`: kAccountUpload or kAccountUpdate.
std::string DoctorLoginAccepted(std::string_view account, const std::string& user);
std::string DoctorLoginRefused(std::string_view account, const std::string& user, const std::string& reason);
std::string DoctorLoginFix(const std::string& userKey, const std::string& passwordKey, const std::string& file);
inline constexpr std::string_view kDoctorTlsInUse = "TLS in Gebrauch";
inline constexpr std::string_view kDoctorTlsNotInUse = "tls = required, aber die Verbindung ist nicht verschlüsselt";
inline constexpr std::string_view kDoctorTlsFix = "den Server auf FTPS (AUTH TLS) einstellen oder tls_ca_file prüfen";
std::string DoctorKeyReadable(const std::string& keyId);
std::string DoctorKeyBroken(const std::string& reason);
std::string DoctorKeysReadable(const std::string& keyIds, std::size_t count);
std::string DoctorKeyListStored(long version, const std::string& keyIds);
// Under the key field of the server settings form.
std::string ServerFormKeyIds(const std::string& keyIds, std::size_t count);
std::string ServerFormKeysInvalid(const std::string& reason);
inline constexpr std::string_view kDoctorKeyFix =
    "update_public_key: die zweite Zeile der .pub-Datei des Herausgebers eintragen";
inline constexpr std::string_view kDoctorPackaged =
    "Programm als Paket installiert: neue Versionen kommen über die Paketverwaltung";
inline constexpr std::string_view kDoctorSelfUpdateNotSetUp =
    "Programm-Update nicht eingerichtet (kein Update-Konto in ferrowick.conf)";
std::string DoctorProgramFolderWritable(const std::string& folder);
std::string DoctorProgramFolderNotWritable(const std::string& folder);
std::string DoctorProgramFolderFix(const std::string& user);
// The dialog's start-up: the program's own file cannot be found, so the
// self-update has nothing to replace.
std::string ProgramPathUnknown(const std::string& reason);
inline constexpr std::string_view kNoServerSettings = "keine Servereinstellungen";
// The caption of the dialog's boxes when the program's file is unknown.
inline constexpr std::string_view kProgramTitle = "Ferrowick-Updater";
inline constexpr std::string_view kDoctorProgramPathUnknown =
    "Programmdatei nicht auffindbar: Programm-Update nicht möglich";
std::string DoctorDeviceIdentified(const std::string& folder, int firmware, int modules);
std::string DoctorDeviceSilent(const std::string& reason);
inline constexpr std::string_view kDoctorDeviceFix = "Gerät einschalten, Kabel und Schnittstelle prüfen";
inline constexpr std::string_view kDoctorDeviceNotAsked = "Gerät nicht abgefragt: die Schnittstelle ist nicht bereit";
inline constexpr std::string_view kDoctorDeviceNotAskedFix = "zuerst die Schnittstelle in Ordnung bringen (oben)";

// ---- ferrowick.conf's places and access list ----------------------------------------
// The doctor's line when ferrowick.conf came from the usual search:
// `places` is the list the platform searches, in order.
std::string DoctorConfSearched(const std::string& places);
// The doctor's access list check of ferrowick.conf on Windows. `readers`:
// the accounts besides the owner, SYSTEM and the Administrators that may
// read it, as Windows names them.
std::string DoctorConfAclPrivate(const std::string& file);
std::string DoctorConfAclShared(const std::string& file, const std::vector<std::string>& readers);
std::string DoctorConfAclUnknown(const std::string& file, const std::string& reason);
// The icacls line that leaves the file to `owner`, SYSTEM and the
// Administrators; `removed` are the accounts to take off (as "*SID").
std::string DoctorIcaclsFix(const std::string& file, const std::string& owner, const std::vector<std::string>& removed);
// Windows has no package for the program: a folder the user may write it is.
std::string DoctorProgramFolderFixWindows(const std::string& user);
inline constexpr std::string_view kDoctorConfAclUnknownFix =
    "mit icacls die Zugriffsliste ansehen; lesen sollen nur der Benutzer, SYSTEM und die Administratoren";
// A file without any access list: every account may do anything with it.
inline constexpr std::string_view kNoAccessList = "alle Benutzer (die Datei hat keine Zugriffsliste)";

}  // namespace fw::messages
