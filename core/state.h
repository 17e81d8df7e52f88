#pragma once

#include <filesystem>
#include <string>

#include "core/dialog_option.h"
#include "core/transfer_buffers.h"

namespace fw {

// Both come from cmake/version.cmake through the build.
#if !defined(FERROWICK_PROGRAM_BUILD) || !defined(FERROWICK_PROGRAM_VERSION)
#error "FERROWICK_PROGRAM_BUILD and FERROWICK_PROGRAM_VERSION come from the build (cmake/version.cmake)"
#endif
inline constexpr int kProgramBuild = FERROWICK_PROGRAM_BUILD;
// The version the caption and `--version` show; the build number above is
// what the self-update compares.
inline constexpr const char* kProgramVersion = FERROWICK_PROGRAM_VERSION;
// The program's name as its help, its man page and `--version` give it,
// whatever the file it was started from is called.
inline constexpr const char* kProgramName = "ferrowick";

// Set by the packaging build: the package manager owns the program file, so
// the program never replaces itself.
#ifndef FERROWICK_PACKAGED
#define FERROWICK_PACKAGED 0
#endif
inline constexpr bool kInstalledByPackage = FERROWICK_PACKAGED != 0;

// What the program keeps for the whole program run, one object handed by
// reference to the code that needs it: the program's own build and file,
// the settings of fk.ini and the options behind the check boxes. A device
// run only reads it, but for the one mark that the self-update has been
// checked in this program run (selfUpdateChecked). What a device run fills
// is that run's own: its transfer buffers (TransferBuffers, one pair per
// run) and the values one step hands to the next (the port, the device's
// identity, the log, the backup folder), which travel as parameters and
// return values.
struct ProgramState {
  ProgramState() = default;
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  // The program itself, fixed at build time. The self-update compares the
  // build number.
  int programBuild = kProgramBuild;
  bool installedByPackage = kInstalledByPackage;
  // The running program's own file, resolved once at start-up: after a
  // self-update /proc/self/exe names a deleted file.
  std::filesystem::path programPath;

  // Values from fk.ini.
  std::string backupRoot;
  std::string deviceName;

  // The options behind the check boxes, one table indexed by DialogOption.
  DialogOptions options;
  bool selfUpdateChecked = false;
  bool serviceMode = false;
};

}  // namespace fw
