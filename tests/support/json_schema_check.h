#pragma once

#include <filesystem>
#include <string>

namespace fw::test {

// Validates every line of `lines` (JSON objects, one per line) against
// docs/json-events.schema.json with Debian's python3-jsonschema; returns the
// validator's complaints, empty when every line is valid. `work` is a folder
// for the lines' file.
std::string JsonEventSchemaProblems(const std::filesystem::path& work, const std::string& lines);

}  // namespace fw::test
