#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fw {

// Files that must never be seen half-written: a backup file, a new fk.ini.
// The bytes go to a temporary name in the same folder first, are flushed
// with the folder, and only then take the final name, so a kill or a power
// loss leaves either the whole file or none under that name (and perhaps a
// temporary, which the next run removes).

// The temporary's name for `finalName`: "." + finalName + ".fwtmp-" and six
// characters chosen when it is created. Hidden, so that listings and the
// backup upload's view of a folder are not disturbed by it.
inline constexpr std::string_view kTemporaryMarker = ".fwtmp-";
// The characters chosen at creation (mkstemp's six), letters and digits.
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// True for a name this program gives its temporaries; `finalName` empty:
// the temporary of any file.
bool IsDurableTemporaryName(std::string_view name, std::string_view finalName = {});

// Creates `path` with `bytes`, only when no file of that name exists: an
// existing file is never replaced (kAlreadyExists, the file untouched). The
// temporary is removed again on every failure. Errors: kAlreadyExists,
// kNotFound (the folder is missing), kIoError; each names the path.
Result<void> WriteNewFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Who may read a file written here besides its owner.
enum class FileReaders { kEveryone, kOwnerOnly };

// Writes `path` with `bytes`, replacing a file of that name: readers see the
// old file or the new one whole, never a mix, and a kill leaves at most a
// temporary. kOwnerOnly files (passwords) are private from their creation
// on, so the bytes are never readable by others, not even for a moment; on
// Windows the file takes the folder's inherited access, which under the
// user's profile is the user's own. Errors: kNotFound (the folder is
// missing), kIoError; each names the path in German.
Result<void> ReplaceFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                FileReaders readers);

// Creates `folder` and the missing folders above it, each new one private
// to its owner (POSIX mode 0700); folders that exist keep their access.
Result<void> MakePrivateFolders(const std::filesystem::path& folder);

// Removes the temporaries an interrupted run left in `folder`: only names
// of this program's pattern, only regular files, and with `finalName` given
// only that file's temporaries. Returns how many were removed; a folder that
// cannot be read removes nothing.
std::size_t RemoveDurableTemporaries(const std::filesystem::path& folder, std::string_view finalName = {});

}  // namespace fw
