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
    // -H, -h: the File cell shown or left out, whatever the layout does.
    PathCell pathCell = PathCell::AsLayout;
    // -L: the files without a row are listed, in place of those with one.
    bool filesWithout = false;
    // -x: a line counts only when it is STRING whole.
    bool wholeLine = false;
    // -R: links to directories are followed too.
    bool followLinks = false;
    // --max-depth: levels below each DIRSPEC's directory that are entered;
    // -1 for no limit.
    int64_t maxDepth = -1;
    // --cut: a row's line is at most this many bytes; 0 for the whole line
    // (up to kWholeLineCap).
    int64_t cut = 0;
    // -z: input lines end in NUL, and so do the rows that show a line.
    bool nullData = false;
    // --line-buffered: each row goes out as it is found, as on a terminal.
    bool lineBuffered = false;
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
    // STRING came with -e.
    bool stringByOption = false;
};

// The longest line a row prints whole; a longer one is cut there and marked
// (kCutMark), so that memory stays bounded whatever a line's length.
inline constexpr int64_t kWholeLineCap = int64_t{16} << 20;

enum class Parsed { Run, Help, Version, TypeList, Error };

// The whole command line; on Error the reason has been said.
Parsed ParseCliOptions(int argc, char** argv, CliOptions& opt);

// The text of --help.
extern const char* const kCliUsage;
