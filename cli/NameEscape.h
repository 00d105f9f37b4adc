#pragma once
// Names as a terminal shows them: a file name may hold a line feed or an
// escape byte, which would print as two rows or act on the terminal. On a
// terminal such bytes are written escaped, as ls does (\n, \t, \x1b); to a file
// or a pipe the name goes raw, so a script gets the bytes the file system has.
// Any thread; no state.
#include <string>
#include <string_view>

// Whether `name` holds a byte that EscapeName changes.
bool NeedsEscape(std::string_view name);
// `name` with each control byte (below 0x20, and 0x7f) as \n, \t, \r or \xNN.
std::string EscapeName(std::string_view name);
