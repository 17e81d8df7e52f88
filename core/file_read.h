#pragma once

#include <cstdio>
#include <filesystem>

namespace fw {

// fopen for reading bytes, with the path as the platform spells it: Windows
// paths are wide, and the narrow fopen there would pass them through the
// ANSI code page and lose what it cannot show (umlauts in a user's folder).
std::FILE* OpenForReadingBytes(const std::filesystem::path& file);

}  // namespace fw
