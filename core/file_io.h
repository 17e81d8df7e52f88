#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

// The one home of the program's own file reading and writing: whatever
// reaches the disk or comes from it goes through here, so that the durable
// write, the bounded read and the platform's path spelling are written once.

namespace fw {

// ---- Reading -------------------------------------------------------------------

// The whole of `file`, refused (kTooLarge) past `maxBytes`; kNotFound when
// it does not exist, kIoError for a folder or another failure.
Result<std::string> ReadBoundedFile(const std::filesystem::path& file, std::size_t maxBytes);

// The whole of the regular file `file`, never through a link: a symbolic
// link (on Windows any reparse point), a folder, a device or a pipe is
// refused unread (kInvalidArgument, messages::kNotARegularFile), so a file
// someone swapped for a link cannot hand over another file's bytes. Other
// errors as ReadBoundedFile.
Result<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

// What ReadFileInto tells of a file besides its bytes.
struct FileSizeAndTime {
  // The file's size; when it exceeds the buffer nothing was read, else the
  // count read (the file may have changed since it was measured).
  std::uint64_t size = 0;
  // Whole seconds: a file may claim any time at all.
  std::chrono::sys_seconds lastWrite;
  bool Fits(std::span<const std::uint8_t> buffer) const { return size <= buffer.size(); }
};

// Reads the regular file `path` whole into `buffer` (opened once, read in
// large chunks). A file larger than the buffer is not read: its size tells.
// Errors (kIoError) are "PATH: reason" in German, or "PATH: " and
// messages::kNotARegularFile for a folder or a device.
Result<FileSizeAndTime> ReadFileInto(const std::filesystem::path& path, std::span<std::uint8_t> buffer);

// fopen for reading bytes, with the path as the platform spells it: Windows
// paths are wide, and the narrow fopen there would pass them through the
// ANSI code page and lose what it cannot show (umlauts in a user's folder).
std::FILE* OpenForReadingBytes(const std::filesystem::path& file);

// ---- Writing -------------------------------------------------------------------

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
// Windows they get a list of their own (the user, SYSTEM and the
// Administrators) instead of the folder's inherited one. Errors: kNotFound (the folder is
// missing), kIoError; each names the path in German.
Result<void> ReplaceFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                FileReaders readers);

// Renames the folder `from` to `to` in the same parent and returns once the
// new name is on the disk, so that a power loss finds the folder under one
// name or the other. A folder `to` that holds anything is never replaced
// (kIoError, both untouched); the caller makes sure no empty one stands there.
Result<void> MoveFolderDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `path` a file that only its owner may read and write (POSIX mode
// 0600), created empty when missing and tightened when it exists, before a
// stream opens it: a trace or a recording holds the device's data and the
// server dialogue, as private as the service history. On Windows the file
// keeps the folder's inherited access, which under the user's profile is
// the user's own. Best effort: the stream that follows reports a file it
// cannot open.
void PrepareOwnerOnlyFile(const std::filesystem::path& path);

// Creates `folder` and the missing folders above it, each new one private
// to its owner (POSIX mode 0700); folders that exist keep their access.
Result<void> MakePrivateFolders(const std::filesystem::path& folder);

// Removes the temporaries an interrupted run left in `folder`: only names
// of this program's pattern, only regular files, and with `finalName` given
// only that file's temporaries. Returns how many were removed; a folder that
// cannot be read removes nothing.
std::size_t RemoveDurableTemporaries(const std::filesystem::path& folder, std::string_view finalName = {});

}  // namespace fw
