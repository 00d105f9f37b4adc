#pragma once
// The command that opens a result in an editor, from the profile's [Open]
// COMMAND: a word list as a shell would split it (blanks separate words;
// '...' keeps everything literally; "..." keeps everything but \" \\ \$ \`;
// a backslash outside quotes keeps the next byte), run without a shell. In
// each word %f stands for the file's full path, %l for its line number and %%
// for a percent sign; a command without %f gets the path as its last word. The
// path is always exactly one argument, whatever bytes it holds, and it starts
// with '/', so no editor can take it for an option. The program itself must be
// named in the command: a first word with %f or %l is refused (ResultOpener).
//
// No Qt here; any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct KnownEditor {
    const char* program;
    const char* command;
};

// Editors offered by the editor command dialog, with their line syntax.
inline constexpr KnownEditor kKnownEditors[] = {
    {"kate", "kate --line %l %f"},
    {"gedit", "gedit +%l %f"},
    {"gnome-text-editor", "gnome-text-editor +%l %f"},
    {"mousepad", "mousepad --line %l %f"},
    {"geany", "geany --line %l %f"},
    {"code", "code --goto %f:%l"},
    {"gvim", "gvim +%l %f"},
    {"emacs", "emacs +%l %f"},
};

// Splits `command` into words. False, with `error` saying why, when a quote is
// left open or the command holds no word.
bool SplitCommandWords(std::string_view command, std::vector<std::string>& words,
                       std::string& error);

// The argument list for opening `path` at `line`: `words` with %f, %l and %%
// put in. `path` must be absolute.
std::vector<std::string> ExpandOpenCommand(std::span<const std::string> words,
                                           const std::string& path, int64_t line);

// The file that `program` names: itself when it holds a '/', else the first
// executable regular file of that name in the directories of `pathVariable`
// (an empty entry meaning the working directory). Empty when there is none.
std::string FindProgram(const std::string& program, std::string_view pathVariable);

// Starts `argv` (argv[0] an executable file, as FindProgram gives it) as a
// process of its own that this one does not wait for. False, with `error`
// holding the system's reason, when it could not be started.
bool LaunchDetached(const std::vector<std::string>& argv, std::string& error);
