#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The places the program keeps things in (the configuration, its state,
// the records the user's work leaves) and the small pieces of text
// handling that reading and writing ferrowick.conf share.
namespace fw::conf_text {

// Without blanks, tabs and CR at either end.
std::string Trim(std::string_view text);
// ASCII letters in lower case; keys and section names are compared so.
std::string Lower(std::string_view text);
// The variable's value, or empty when it is not set.
std::string EnvironmentValue(const char* name);
// Where the program keeps what it must remember between runs (not
// settings): $XDG_STATE_HOME/ferrowick, else ~/.local/state/ferrowick.
// Windows: %LOCALAPPDATA%\ferrowick. Empty when no home is known.
std::filesystem::path StateFolder();
// Where the program keeps the records the user's work leaves (the service
// history): $XDG_DATA_HOME/ferrowick, else ~/.local/share/ferrowick.
// Windows: %LOCALAPPDATA%\ferrowick. Empty when no home is known.
std::filesystem::path DataFolder();
// The variable's value as a path; empty when it is not set. On Windows the
// value is read as UTF-16, so a folder with umlauts stays itself.
std::filesystem::path PathFromEnvironment(const char* name);

// A place where ferrowick.conf is looked for, and how it came into the
// search, in the platform's own words ("%APPDATA%", "~/.config").
struct ConfPlace {
  std::filesystem::path path;
  std::string why;
};

// The file FERROWICK_CONFIG names, or nothing; the label is the variable as
// the platform's shell writes it ($FERROWICK_CONFIG, %FERROWICK_CONFIG%).
// On Windows the value is read as UTF-16, so a folder with umlauts stays
// itself.
std::optional<ConfPlace> ConfFromEnvironment();

// The places searched after --server-config and FERROWICK_CONFIG, in order:
// the working folder, then the user's own file; on Linux the system-wide
// file last. Only places the program reads are listed, since the list
// reaches the user when no file is found.
std::vector<ConfPlace> UsualConfPlaces();

// The folder a start from the desktop menu works in (--own-folder), where a
// technician finds fk.ini and the backups: ~/Ferrowick on Linux,
// %USERPROFILE%\Ferrowick on Windows. Empty when no home is known.
std::filesystem::path OwnWorkFolder();

// Where the user's own file lives (and the settings form saves):
// $XDG_CONFIG_HOME or ~/.config on Linux, %APPDATA% on Windows.
std::filesystem::path UserConfFile();

}  // namespace fw::conf_text
