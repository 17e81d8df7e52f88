#pragma once

#include <filesystem>

namespace fw::test {

// The immutable attribute (chattr +i), for faults that even root meets:
// with it nobody can create, rename or remove anything in a folder, nor
// remove or replace a file. Linux only. Both return false where the file
// system or the caller's rights do not allow the attribute; tests then skip.
bool MakeImmutable(const std::filesystem::path& path);
bool ClearImmutable(const std::filesystem::path& path);

}  // namespace fw::test
