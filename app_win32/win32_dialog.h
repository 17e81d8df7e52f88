#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace fw {

// The global options of the command line that also hold for the dialog:
// `ferrowick.exe --port COM3 --settings F --server-config C` with no command.
struct Win32DialogStartOptions {
  std::string port;                    // empty: the port line of fk.ini
  std::filesystem::path settingsFile;  // empty: fk.ini in the working folder
  std::filesystem::path serverConfig;  // empty: the usual search
  std::filesystem::path traceFile;     // empty: no trace
};

// The Windows program's dialog: runs the main dialog modally and returns the
// process's exit status (0 when the user closed it, 1 when it ended for a
// replaced program). `showCommand` is the nCmdShow the program was started
// with. Called by the Windows entry when no command is given.
int RunWin32Dialog(HINSTANCE instance, int showCommand, const Win32DialogStartOptions& options = {});

}  // namespace fw
