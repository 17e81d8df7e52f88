#pragma once

#include <cstdio>

namespace fw {

enum class Stream { kOutput, kError };

// Whether the stream is a terminal a person watches (not a pipe or a file).
bool IsTerminal(Stream stream);

// The width help text is wrapped to: the terminal's own width on a
// terminal, else $COLUMNS, else 80. Never below 40, where a two-column
// help stops being readable.
int TerminalColumns();

// $COLUMNS when it holds a sensible width, else `fallback`.
int ColumnsFromEnvironment(int fallback);

// Whether `stream` gets colour: only a terminal, and never with NO_COLOR
// set to anything (https://no-color.org).
bool ColourWanted(Stream stream);

}  // namespace fw
