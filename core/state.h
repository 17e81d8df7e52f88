#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/dialog_option.h"

namespace fw {

// 16 MiB: the largest log, module, firmware image or program file the
// program moves, and the largest length the 24-bit length fields can carry
// plus one.
inline constexpr std::size_t kTransferBufferSize = 16u * 1024u * 1024u;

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

// What the program keeps for the whole run, one object handed by reference
// to the code that needs it: the program's own build and file, the settings
// of fk.ini, the options behind the check boxes and the two transfer
// buffers. The values one step hands to the next (the port, the device's
// identity, the log's name, the backup folder) travel as parameters and
// return values instead.
struct ProgramState {
  ProgramState();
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

  // Transfer data. Both buffers are allocated once, here, for the life of
  // the process; no transfer allocates memory for its data. A device read
  // fills the transfer buffer that an upload then sends.
  std::unique_ptr<std::uint8_t[]> transferBuffer;
  std::size_t transferLength = 0;
  std::size_t logLength = 0;
  std::unique_ptr<std::uint8_t[]> frameBuffer;

  std::span<std::uint8_t> Transfer() { return {transferBuffer.get(), kTransferBufferSize}; }
  std::span<std::uint8_t> Frame() { return {frameBuffer.get(), kTransferBufferSize}; }
};

}  // namespace fw
