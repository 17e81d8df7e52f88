#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace fw {

class CliContext;

// `ferrowick station backup|update`: the job on several devices at once.
void AddStationCommand(CLI::App& app, CliContext& context);

// Whether `arguments` (the whole command line) run the station: --trace and
// --record then name a folder, one file per device, instead of a file.
bool RunsStation(const CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace fw
