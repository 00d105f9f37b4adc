#pragma once
// trawlex-cli's command line: the options and operands as the run uses them.
// Parsed once on the main thread before anything else runs; a usage error is
// said on standard error here.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliForm.h"
#include "cli/RowColour.h"
#include "report/Layout.h"

struct CliOptions {
    bool subdir = false;
    bool ignoreCase = false;
    bool invert = false;
    bool wholeWord = false;
    bool suppressTooBig = false;
    FileCell fileCell = FileCell::WalkedPath;
    ColourWhen colour = ColourWhen::Auto;
    bool verbose = false;
    bool noMessages = false;
    int threads = 0;  // every CPU the process may run on
    Layout layout = Layout::N;
    // -q: nothing printed, the exit status says whether a row was found.
    bool quiet = false;
    // -m: at most this many rows a file; -1 for no limit.
    int64_t maxRows = -1;
    // -z: every path ends with a NUL byte.
    bool nullAfterPath = false;
    // --json: one JSON object a line.
    bool json = false;
    // --hidden: dot directories are entered too.
    bool hidden = false;
    // --one-file-system: the walk stays on each DIRSPEC's file system.
    bool oneFileSystem = false;
    // --exclude, --exclude-dir, --include (and the globs of -t, -T): see
    // WalkFilter.
    std::vector<std::string> excludeFiles;
    std::vector<std::string> excludeDirs;
    std::vector<std::string> includes;
    // --ignore-files: leave out what git would; --debug-ignore: say why.
    bool ignoreFiles = false;
    bool debugIgnore = false;
    // -A, -B: context lines after and before each reported line.
    int64_t after = 0;
    int64_t before = 0;
    // -E: the patterns are regular expressions; -F (the default): fixed strings.
    bool regex = false;
    // -o: each hit on a line of its own, in place of its line.
    bool onlyMatching = false;
    // --replace: each row printed with its hits replaced by `replace`; no
    // file is written.
    bool replacing = false;
    std::string replace;
    // The DIRSPECs in the order given ("-" is standard input), and STRING: the
    // patterns (-e, -f, or the last operand), of which any marks a line.
    std::vector<std::string> dirSpecs;
    std::vector<std::string> patterns;
    // The first pattern (or the fixed string they come to).
    std::string search;
};

enum class Parsed { Run, Help, Version, TypeList, Error };

// The whole command line; on Error the reason has been said.
Parsed ParseCliOptions(int argc, char** argv, CliOptions& opt);

// The text of --help.
extern const char* const kCliUsage;
