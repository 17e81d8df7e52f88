// The doctor's port and fk.ini checks on Windows. A COM port has no mode
// bits, groups or /proc to scan: Windows opens a COM port for one program
// at a time, so a port held elsewhere shows as a refused open.
#include <windows.h>

#include <io.h>

#include <cctype>
#include <iterator>

#include "server/conf_access.h"
#include "cli/doctor.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/wide_text.h"
#include "device/port_list.h"

namespace fw {
namespace {

// COM names are case-blind: "com3" is COM3.
bool SameComName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}


}  // namespace

// The file's access list as Windows keeps it; a conf copied into
// C:\Ferrowick inherits that folder's list, which lets every local user read.
DoctorLine CheckConfReaders(const std::filesystem::path& file) {
  const std::string text = PathText(file);
  const ConfAccess access = ReadConfAccess(file);
  if (!access.known) {
    return MakeDoctorLine("conf.permissions", false, messages::DoctorConfAclUnknown(text, access.reason),
                          std::string(messages::kDoctorConfAclUnknownFix), CheckWeight::kNote);
  }
  const bool shared = !access.readers.others.empty();
  return MakeDoctorLine("conf.permissions", !shared,
                        shared ? messages::DoctorConfAclShared(text, access.readers.others) : messages::DoctorConfAclPrivate(text),
                        messages::DoctorIcaclsFix(text, access.ownerName, access.readers.otherSids), CheckWeight::kNote);
}

std::string CurrentUserName() {
  wchar_t name[256];
  DWORD length = static_cast<DWORD>(std::size(name));
  if (!::GetUserNameW(name, &length) || length == 0) return "?";
  return Utf8FromWide(std::wstring_view(name, length - 1));
}

// Windows offers no scan of other programs' handles to a COM port.
PortHolders FindPortHolders(const std::string& /*port*/) { return PortHolders{{}, false}; }

std::vector<DoctorLine> CheckPort(const std::string& port, std::string_view source, SerialPort& serial,
                                  bool& portReady) {
  std::vector<DoctorLine> lines;
  portReady = false;
  std::vector<std::string> available;
  bool listed = false;
  for (const SerialPortInfo& found : ListSerialPorts()) {
    available.push_back(found.path);
    if (SameComName(found.path, port)) listed = true;
  }
  auto opened = serial.Open(port);
  if (!listed && !opened) {
    lines.push_back(MakeDoctorLine("port", false, messages::DoctorPortMissing(port, source), messages::DoctorPortMissingFix(available)));
    return lines;
  }
  lines.push_back(MakeDoctorLine("port", true, messages::DoctorPortPresent(port, source)));
  if (!opened) {
    lines.push_back(MakeDoctorLine("port.open", false, opened.error().message, std::string(messages::kDoctorOpenFix)));
    return lines;
  }
  (void)serial.Close();
  portReady = true;
  return lines;
}

std::string ProgramFolderFix(const std::string& user) { return messages::DoctorProgramFolderFixWindows(user); }

bool FolderWritable(const std::filesystem::path& folder) { return ::_waccess(folder.c_str(), 2) == 0; }

}  // namespace fw
