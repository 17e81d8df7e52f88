#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// What the self-update needs of the platform to swap its own program file.
// The exchange with the server, the signature check and the decision to
// replace are the same everywhere (server/self_update.cpp); only the file
// handling differs: Linux renames over a running program at will, Windows
// lets a running .exe be renamed but never overwritten or deleted. One
// implementation per platform: program_file_posix.cpp, program_file_win32.cpp.
namespace fw {

// The running program's file. Resolve it once at start-up and keep it in
// ProgramState::programPath: after a replacement the system may name the
// old (renamed or deleted) file instead.
Result<std::filesystem::path> ResolveProgramPath();

// Deletes what an earlier replacement left next to `programPath` (the old
// program kept under its second name, a new one that never took the path).
// Called at start-up and before each self-update. Failures (usually: no such
// file, or on Windows an old program that is still running) are ignored; the
// next start tries again.
void RemoveSelfUpdateLeftovers(const std::filesystem::path& programPath);

// Whether this process may create and rename files in `folder`, asked
// before the download so that a system-wide install is told at once.
bool ProgramFolderIsWritable(const std::filesystem::path& folder);

// Puts `image` in place of the program at `programPath`: writes it to the
// new-program file (created anew, with the program's mode, flushed to disk),
// keeps the program under the old-program name, then moves the new file
// onto the program path, so that the path holds a complete, runnable
// program at every instant the platform allows. On failure the program file
// is where and what it was and the new-program file is gone.
Result<void> ReplaceProgramFile(const std::filesystem::path& programPath, std::span<const std::uint8_t> image);

// Leaves the installed server file's name (kInstalledFileVariable) in this
// process's environment, for the program the caller starts next.
void RememberInstalledFile(const std::string& fileName);

// Starts `program` with `arguments` (arguments[0] is its own name) in place
// of this process. Returns only when the program could not be started, after
// telling the user on stderr.
void StartProgramInstead(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace fw
