/*
 * Turns the command line into a filled CliOptions and a Parsed verdict, and holds the help text.
 * ParseCliOptions walks the options with getopt_long and hands numbers, colours, layouts and
 * pattern files to small parsers; these say what is wrong on standard error and return false,
 * which ends the parse with Parsed::Error. What remains after the last option goes to
 * TakeOperands, which tells DIRSPECs from STRING and makes the checks that need the whole line
 * read. The two share getopt's globals, so a parse needs optind at its starting value and no other
 * getopt user meanwhile. After an error, opt may be partly filled.
 */
#include "cli/CliOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ignore/FileTypes.h"

// Kept by hand: nothing ties this text to the parser, so a new option needs a line here as well as
// its entry in kLong or the option string and its case in the switch. Some limits are spelled out
// again in the text: the 4096 of -j is kMaxThreads, and the cut mark is kCutMark in cli/CliForm.h.
const char* const kCliUsage =
    "Usage: trawlex-cli [options] DIRSPEC... STRING\n"
    "  or:  trawlex-cli [options] -e STRING [-e STRING]... DIRSPEC...\n"
    "  or:  trawlex-cli [options] -f FILE DIRSPEC...\n"
    "Finds the fixed text STRING (with -E, a regular expression) in the files\n"
    "that each DIRSPEC names: a directory,\n"
    "a '/', and a file-name pattern ('*' takes bytes up to the next '.', '?' one\n"
    "byte; letter case does not matter). Without a '/', DIRSPEC is a pattern in\n"
    "the current directory. A DIRSPEC that names a directory, or ends in '/',\n"
    "searches every file in that directory; one that names a file (a FIFO or a\n"
    "device too) reads that file; '-' is standard input. DIRSPECs are searched\n"
    "in the order given. Quote a pattern, so that the shell leaves it alone:\n"
    "  trawlex-cli -r 'src/*.c' main\n"
    "\n"
    "  -r, --subdir            search the subdirectories too\n"
    "  -R, --dereference-recursive\n"
    "                          the same, following links to directories\n"
    "      --max-depth=N       with -r, search N levels down at most: 1 is the\n"
    "                          directory's own files, as without -r\n"
    "  -i, --ignore-case       ignore letter case in STRING\n"
    "  -v, --invert            report the lines without STRING\n"
    "  -w, --word-regexp       count STRING only as a whole word: no ASCII letter,\n"
    "                          digit or '_' on either side of it\n"
    "  -x, --line-regexp       count a line only when it is STRING whole\n"
    "  -E, --extended-regexp   STRING is a regular expression (RE2's syntax over\n"
    "                          bytes: POSIX ERE and more, such as \\d \\s \\w \\b,\n"
    "                          (?i), non-greedy *?, named groups (?P<name>...);\n"
    "                          \\< and \\> are word boundaries; no back-references).\n"
    "                          ^ and $ match at each line's ends; no match takes a\n"
    "                          line feed. An empty expression marks every line\n"
    "  -F, --fixed-strings     STRING is fixed text (the default)\n"
    "  -e, --regexp=STRING     STRING, even when it begins with '-'; may be given\n"
    "                          more than once (a line is marked when any matches);\n"
    "                          every operand is then a DIRSPEC\n"
    "  -f, --file=FILE         take the STRINGs from FILE, one a line\n"
    "  -o, --only-matching     print each match (of the line as a row prints it)\n"
    "                          on a line of its own, in place of the line\n"
    "      --replace=TEXT      print each line found with its matches replaced by\n"
    "                          TEXT ($1, ${name} and $$ take an expression's\n"
    "                          groups); no file is written\n"
    "  -q, --quiet, --silent   print nothing; exit 0 at the first row found\n"
    "  -m, --max-count=NUM     at most NUM rows a file (its scan stops there)\n"
    "  -A, --after-context=N   also N lines after each line found (layouts N and\n"
    "                          H), as PATH-LINE-TEXT, with '--' between groups\n"
    "  -B, --before-context=N  also N lines before each line found\n"
    "  -C, --context=N         N lines before and after\n"
    "      --json              one JSON object a line (begin, match, context, end,\n"
    "                          summary) in place of the layout\n"
    "      --cut=NUM           print at most NUM bytes of each line (255: the\n"
    "                          window's Copy and Save); lines are whole without\n"
    "                          it, up to 16 MiB, past which a line is cut and\n"
    "                          ends with ' [line cut at 16 MiB]'\n"
    "      --suppress-too-big  no row for files of 4 GiB or more\n"
    "      --hidden            enter directories whose names begin with '.' too\n"
    "      --exclude=GLOB      leave out the files that match GLOB; may be repeated\n"
    "      --exclude-dir=GLOB  do not enter the directories that match GLOB\n"
    "      --include=GLOB      search only the files that match GLOB (or another\n"
    "                          --include); may be repeated\n"
    "                          A GLOB without '/' is matched against bare names at\n"
    "                          every level, one with '/' against the path below\n"
    "                          DIRSPEC's directory, one ending in '/' against\n"
    "                          directories only; '*' takes any bytes but '/', '**'\n"
    "                          any directories, '?' one byte, [...] a set, '\\'\n"
    "                          the byte after it; letter case counts\n"
    "  -t, --type=TYPE         search only files of TYPE (see --type-list)\n"
    "  -T, --type-not=TYPE     leave out files of TYPE\n"
    "      --type-list         list the file types and their globs\n"
    "      --ignore-files      leave out what git would: the rules of .gitignore\n"
    "                          files in a git work tree, its .git/info/exclude and\n"
    "                          the global excludes file, and of .ignore files\n"
    "                          anywhere (before .gitignore); never enter .git\n"
    "      --no-ignore-files   read every file (the default)\n"
    "      --debug-ignore      say on standard error, for each entry an ignore\n"
    "                          rule leaves out, the file and line of the rule\n"
    "      --one-file-system   do not enter directories on other file systems\n"
    "                          (mounts of proc, sysfs and their kind are never\n"
    "                          entered unless DIRSPEC lies in one)\n"
    "      --layout=C|N|H|L    C: file and count of lines; L: files only;\n"
    "                          H: lines only; N: file, line number, line (default)\n"
    "  -n, --line-number       the same as --layout=N\n"
    "  -c, --count             the same as --layout=C\n"
    "  -l, --files-with-matches\n"
    "                          the same as --layout=L\n"
    "  -L, --files-without-match\n"
    "                          list the files that give no row\n"
    "  -H, --with-filename     show the file in every row (also in layout H)\n"
    "  -h, --no-filename       leave the file out of every row (not of an L row)\n"
    "  -p, --paths             show each file as its path from DIRSPEC (default)\n"
    "      --bare              show each file by its bare name\n"
    "  -Z, --null              end each file's path with a NUL byte (in place of\n"
    "                          ':', or of the line feed of an L row); without it\n"
    "                          a name's control bytes show escaped (\\n, \\x1b) on\n"
    "                          a terminal, raw otherwise\n"
    "  -z, --null-data         input lines end in a NUL byte, as do the rows that\n"
    "                          show a line\n"
    "      --color[=WHEN], --colour[=WHEN]\n"
    "                          mark paths, line numbers and matches; WHEN is auto\n"
    "                          (default: on a terminal, unless NO_COLOR is set),\n"
    "                          always or never\n"
    "      --line-buffered     write each row as it is found, also to a pipe or a\n"
    "                          file (on a terminal it always is)\n"
    "  -j, --threads=N         search on N threads, 1 to 4096 (default: every CPU\n"
    "                          this process may use); rows come in the same order\n"
    "                          for every N\n"
    "  -s, --no-messages       say nothing of what could not be listed or read\n"
    "                          (the exit status still does)\n"
    "      --verbose           print the final status line to standard error\n"
    "      --help              show this help\n"
    "      --version           show the version\n"
    "\n"
    "Exit status: 0 when a row was printed, 1 when none, 2 on a usage error or a\n"
    "reported problem (a DIRSPEC that names nothing is one); killed by the signal\n"
    "that ended it (SIGINT, SIGTERM, SIGHUP, or SIGPIPE when the reader went\n"
    "away).\n";

namespace {

// Both the limit ParseThreads enforces and the number its message prints; the help text repeats it
// as a literal.
constexpr int kMaxThreads = 4096;

// Digits only, at most `max`: "-1", "8x" and "" are refused.
bool ParseNumber(const char* text, int64_t max, int64_t& out) {
    // Tested first because the loop below would run zero times over an empty text and let it
    // through as 0.
    if (text == nullptr || *text == '\0') return false;
    int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Compared after each digit, so a long run of digits stops early: with a max of 4096,
        // "99999" gives 9, 99, 999, 9999 and is refused at the fourth digit. Leading zeros do no
        // harm: "008" is 8.
        if (value > max) return false;
    }
    // Written on success alone, so a refused text leaves the caller's earlier value or default as
    // it was.
    out = value;
    return true;
}

// Reads into a 64-bit value and narrows it once the range is known to be 1 to kMaxThreads, so the
// cast to int loses nothing. ParseNumber lets "0" through, hence the separate test for less than
// 1.
bool ParseThreads(const char* text, int& threads) {
    int64_t value = 0;
    if (!ParseNumber(text, kMaxThreads, value) || value < 1) {
        std::fprintf(stderr, "trawlex-cli: bad thread count '%s' (a whole number from 1 to %d)\n",
                     text, kMaxThreads);
        return false;
    }
    threads = static_cast<int>(value);
    return true;
}

// The shared parser of the options that take a count; `option` is just the wording for the
// message, such as "row count". Zero passes here, so an option that needs at least 1 has to test
// for it afterwards, as --cut does.
bool ParseCount(const char* option, const char* text, int64_t& out) {
    if (ParseNumber(text, INT64_MAX / 10, out)) return true;
    std::fprintf(stderr, "trawlex-cli: bad %s '%s' (a whole number, 0 or more)\n", option, text);
    return false;
}

// The words are matched whole and in lower case: "Always" is refused, unlike a layout letter,
// which ParseLayout takes in either case. `when` is left alone on failure.
bool ParseColour(const std::string& v, ColourWhen& when) {
    if (v == "auto") {
        when = ColourWhen::Auto;
    } else if (v == "always") {
        when = ColourWhen::Always;
    } else if (v == "never") {
        when = ColourWhen::Never;
    } else {
        std::fprintf(stderr, "trawlex-cli: unknown --color '%s' (auto, always or never)\n",
                     v.c_str());
        return false;
    }
    return true;
}

// Sets the layout alone. The caller clears filesWithout itself, because -L is Layout::L plus that
// flag and a later --layout has to undo both.
bool ParseLayout(const std::string& v, Layout& layout) {
    if (v == "C" || v == "c") {
        layout = Layout::C;
    } else if (v == "L" || v == "l") {
        layout = Layout::L;
    } else if (v == "H" || v == "h") {
        layout = Layout::H;
    } else if (v == "N" || v == "n") {
        layout = Layout::N;
    } else {
        std::fprintf(stderr, "trawlex-cli: unknown layout '%s' (C, N, H or L)\n", v.c_str());
        return false;
    }
    return true;
}

// The patterns of -f FILE, one a line ("-": standard input).
bool ReadPatterns(const char* path, std::vector<std::string>& patterns) {
    std::FILE* f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "trawlex-cli: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::string text;
    char buf[65536];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart. errno is copied here because the fclose below may change it before the message is
    // made.
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    // Standard input was not opened here, so it is left open.
    if (f != stdin) std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "trawlex-cli: %s: %s\n", path, std::strerror(error));
        return false;
    }
    // Splits at line feeds, which are dropped. A final line feed adds no empty pattern: "a\nb\n"
    // gives "a" and "b", since `at` then equals the size and the loop ends. A blank line in the
    // middle does give an empty pattern: "a\n\nb" is "a", "" and "b". A carriage return stays part
    // of its pattern, and an empty file adds nothing.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        patterns.emplace_back(text, at, end - at);
        at = end + 1;
    }
    return true;
}

// The DIRSPECs and STRING after the options. With -e, every operand is a
// DIRSPEC; without it, the last one is STRING.
Parsed TakeOperands(int argc, char** argv, bool haveString, CliOptions& opt) {
    std::vector<std::string> operands(argv + optind, argv + argc);
    if (!haveString) {
        // One operand cannot serve as both, so two are the least without -e or -f. For "src/ lib/
        // main", "main" becomes the pattern and "src/" and "lib/" stay as DIRSPECs.
        if (operands.size() < 2) {
            std::fputs("trawlex-cli: DIRSPEC and STRING are needed\n", stderr);
            return Parsed::Error;
        }
        opt.patterns.push_back(operands.back());
        operands.pop_back();
    } else if (operands.empty()) {
        std::fputs("trawlex-cli: a DIRSPEC is needed\n", stderr);
        return Parsed::Error;
    }
    // As in the window, a search needs both fields filled.
    for (const std::string& spec : operands) {
        if (spec.empty()) {
            std::fputs("trawlex-cli: DIRSPEC and STRING must not be empty\n", stderr);
            return Parsed::Error;
        }
    }
    // An empty expression marks every line; an empty fixed string is refused.
    for (const std::string& pattern : opt.patterns) {
        // Tested here and not where -e or -f is read, because -E may come later on the line: in
        // "-e '' -E src/" the empty pattern is allowed. A blank line in a -f file meets the same
        // rule, so without -E it fails the whole run.
        if (pattern.empty() && !opt.regex) {
            std::fputs("trawlex-cli: DIRSPEC and STRING must not be empty\n", stderr);
            return Parsed::Error;
        }
    }
    // The first pattern in the order given. The list can be empty at this point when -f named a
    // file with no lines, and front() must not be called then.
    opt.search = opt.patterns.empty() ? std::string() : opt.patterns.front();
    opt.dirSpecs = std::move(operands);
    return Parsed::Run;
}

}  // namespace

Parsed ParseCliOptions(int argc, char** argv, CliOptions& opt) {
    // The values of options that have no letter. They start at 256, above any single byte, so they
    // cannot clash with the letters returned by the same getopt_long call; the test for `optopt <
    // 256` in the default case relies on this too.
    enum {
        kLayout = 256,
        kVerbose,
        kHelp,
        kVersion,
        kBare,
        kColour,
        kHidden,
        kExclude,
        kExcludeDir,
        kOneFileSystem,
        kReplace,
        kJson,
        kSuppressTooBig,
        kMaxDepth,
        kLineBuffered,
        kCut,
        kInclude,
        kIgnoreFiles,
        kNoIgnoreFiles,
        kDebugIgnore,
        kTypeList,
    };
    // With a null flag pointer, getopt_long returns the last field, so a long name and its letter
    // land in the same case, and two spellings such as color and colour share one value. The row
    // of zeros ends the table and has to stay last.
    static const option kLong[] = {
        {"subdir", no_argument, nullptr, 'r'},
        {"ignore-case", no_argument, nullptr, 'i'},
        {"invert", no_argument, nullptr, 'v'},
        {"word-regexp", no_argument, nullptr, 'w'},
        {"regexp", required_argument, nullptr, 'e'},
        {"extended-regexp", no_argument, nullptr, 'E'},
        {"fixed-strings", no_argument, nullptr, 'F'},
        {"file", required_argument, nullptr, 'f'},
        {"only-matching", no_argument, nullptr, 'o'},
        {"quiet", no_argument, nullptr, 'q'},
        {"null", no_argument, nullptr, 'Z'},
        {"line-number", no_argument, nullptr, 'n'},
        {"with-filename", no_argument, nullptr, 'H'},
        {"no-filename", no_argument, nullptr, 'h'},
        {"count", no_argument, nullptr, 'c'},
        {"files-with-matches", no_argument, nullptr, 'l'},
        {"files-without-match", no_argument, nullptr, 'L'},
        {"line-regexp", no_argument, nullptr, 'x'},
        {"dereference-recursive", no_argument, nullptr, 'R'},
        {"max-depth", required_argument, nullptr, kMaxDepth},
        {"line-buffered", no_argument, nullptr, kLineBuffered},
        {"null-data", no_argument, nullptr, 'z'},
        {"cut", required_argument, nullptr, kCut},
        {"colour", optional_argument, nullptr, kColour},
        {"after-context", required_argument, nullptr, 'A'},
        {"before-context", required_argument, nullptr, 'B'},
        {"context", required_argument, nullptr, 'C'},
        {"json", no_argument, nullptr, kJson},
        {"silent", no_argument, nullptr, 'q'},
        {"max-count", required_argument, nullptr, 'm'},
        {"suppress-too-big", no_argument, nullptr, kSuppressTooBig},
        {"paths", no_argument, nullptr, 'p'},
        {"threads", required_argument, nullptr, 'j'},
        {"layout", required_argument, nullptr, kLayout},
        {"bare", no_argument, nullptr, kBare},
        {"color", optional_argument, nullptr, kColour},
        {"verbose", no_argument, nullptr, kVerbose},
        {"hidden", no_argument, nullptr, kHidden},
        {"exclude", required_argument, nullptr, kExclude},
        {"exclude-dir", required_argument, nullptr, kExcludeDir},
        {"one-file-system", no_argument, nullptr, kOneFileSystem},
        {"replace", required_argument, nullptr, kReplace},
        {"include", required_argument, nullptr, kInclude},
        {"type", required_argument, nullptr, 't'},
        {"type-not", required_argument, nullptr, 'T'},
        {"type-list", no_argument, nullptr, kTypeList},
        {"ignore-files", no_argument, nullptr, kIgnoreFiles},
        {"no-ignore-files", no_argument, nullptr, kNoIgnoreFiles},
        {"debug-ignore", no_argument, nullptr, kDebugIgnore},
        {"no-messages", no_argument, nullptr, 's'},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Keeps getopt_long from printing its own messages; the default case below writes them in this
    // program's form.
    opterr = 0;
    // These three are noted and acted on after the loop, so a bad option further along still wins:
    // "--help --layout=X" is an error, not the help.
    bool help = false;
    bool version = false;
    bool typeList = false;
    bool haveString = false;
    for (;;) {
        // A ':' after a letter means that it takes a value. The same letters are listed again in
        // the default case, so a change here has to be made there too. Options that set the same
        // field simply overwrite one another, so the last on the line counts.
        const int c =
            getopt_long(argc, argv, "rRivwxe:EFf:oqm:ZzA:B:C:spcnlLHhj:t:T:", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'r':
                opt.subdir = true;
                break;
            case 'R':
                opt.subdir = true;
                opt.followLinks = true;
                break;
            case kMaxDepth:
                if (!ParseCount("depth", optarg, opt.maxDepth)) return Parsed::Error;
                break;
            case 'x':
                opt.wholeLine = true;
                break;
            case 'n':
                opt.layout = Layout::N;
                // Each layout option other than -L clears the flag, so the last one given decides:
                // "-L -n" is plain layout N, while "-n -L" lists the files without a row.
                opt.filesWithout = false;
                break;
            case 'H':
                opt.pathCell = PathCell::Shown;
                break;
            case 'h':
                opt.pathCell = PathCell::Hidden;
                break;
            case 'L':
                opt.layout = Layout::L;
                opt.filesWithout = true;
                break;
            case kLineBuffered:
                opt.lineBuffered = true;
                break;
            case kCut:
                if (!ParseCount("byte count", optarg, opt.cut)) return Parsed::Error;
                // ParseCount has already refused signs and letters but lets 0 and huge numbers
                // through; this narrows the range to 1 up to kWholeLineCap.
                if (opt.cut < 1 || opt.cut > kWholeLineCap) {
                    std::fprintf(stderr,
                                 "trawlex-cli: bad --cut '%s' (a whole number from 1 to %lld)\n",
                                 optarg, static_cast<long long>(kWholeLineCap));
                    return Parsed::Error;
                }
                break;
            case 'i':
                opt.ignoreCase = true;
                break;
            case 'v':
                opt.invert = true;
                break;
            case 'w':
                opt.wholeWord = true;
                break;
            case 'e':
                // Tells TakeOperands that no operand is STRING. -f sets this too, but
                // stringByOption is set by -e alone.
                haveString = true;
                opt.stringByOption = true;
                opt.patterns.emplace_back(optarg);
                break;
            case 'f':
                haveString = true;
                if (!ReadPatterns(optarg, opt.patterns)) return Parsed::Error;
                break;
            case 'E':
                opt.regex = true;
                break;
            case 'F':
                // Undoes an earlier -E, as -E undoes an earlier -F; the choice holds for all the
                // patterns, also those read before it.
                opt.regex = false;
                break;
            case 'o':
                opt.onlyMatching = true;
                break;
            case 'q':
                opt.quiet = true;
                break;
            case 'Z':
                opt.nullAfterPath = true;
                break;
            case 'z':
                opt.nullData = true;
                break;
            case 'A':
                if (!ParseCount("context line count", optarg, opt.after)) return Parsed::Error;
                break;
            case 'B':
                if (!ParseCount("context line count", optarg, opt.before)) return Parsed::Error;
                break;
            case 'C':
                // Parsed once into `after` and copied, so both sides agree. A later -A or -B still
                // changes its own side: "-C 3 -A 1" gives 3 before and 1 after, but "-A 1 -C 3"
                // gives 3 and 3.
                if (!ParseCount("context line count", optarg, opt.after)) return Parsed::Error;
                opt.before = opt.after;
                break;
            case kJson:
                opt.json = true;
                break;
            case 'm':
                if (!ParseCount("row count", optarg, opt.maxRows)) return Parsed::Error;
                break;
            case kSuppressTooBig:
                opt.suppressTooBig = true;
                break;
            case 'p':
                opt.fileCell = FileCell::WalkedPath;
                break;
            case kBare:
                opt.fileCell = FileCell::BareName;
                break;
            case 'c':
                opt.layout = Layout::C;
                opt.filesWithout = false;
                break;
            case 'l':
                opt.layout = Layout::L;
                opt.filesWithout = false;
                break;
            case kColour:
                // The value is optional and has to be joined by '=': a bare --color leaves optarg
                // null and means auto, and in "--color always" the word "always" is taken as an
                // operand.
                if (!ParseColour(optarg != nullptr ? optarg : "auto", opt.colour)) {
                    return Parsed::Error;
                }
                break;
            case 's':
                opt.noMessages = true;
                break;
            case 'j':
                if (!ParseThreads(optarg, opt.threads)) return Parsed::Error;
                break;
            case kVerbose:
                opt.verbose = true;
                break;
            case kHidden:
                opt.hidden = true;
                break;
            case kExclude:
                opt.excludeFiles.emplace_back(optarg);
                break;
            case kExcludeDir:
                opt.excludeDirs.emplace_back(optarg);
                break;
            case kReplace:
                opt.replace = optarg;
                // A flag of its own, because an empty replacement is a valid one: "--replace="
                // removes the matches, which the text alone could not tell from no --replace at
                // all.
                opt.replacing = true;
                break;
            case kOneFileSystem:
                opt.oneFileSystem = true;
                break;
            case kInclude:
                opt.includes.emplace_back(optarg);
                break;
            case 't':
            case 'T': {
                const tx::ignore::FileType* type = tx::ignore::FindFileType(optarg);
                if (type == nullptr) {
                    std::fprintf(stderr, "trawlex-cli: unknown file type '%s' (see --type-list)\n",
                                 optarg);
                    return Parsed::Error;
                }
                // A type is just a set of globs added to the lists that --include and --exclude
                // fill, so they combine: -t with an --include searches the files that match
                // either. The reference matters, as a copy would lose the added globs.
                auto& globs = c == 't' ? opt.includes : opt.excludeFiles;
                globs.insert(globs.end(), type->globs.begin(), type->globs.end());
                break;
            }
            case kTypeList:
                typeList = true;
                break;
            case kIgnoreFiles:
                opt.ignoreFiles = true;
                break;
            case kNoIgnoreFiles:
                opt.ignoreFiles = false;
                break;
            case kDebugIgnore:
                opt.debugIgnore = true;
                break;
            case kHelp:
                help = true;
                break;
            case kVersion:
                version = true;
                break;
            case kLayout:
                if (!ParseLayout(optarg, opt.layout)) return Parsed::Error;
                opt.filesWithout = false;
                break;
            // getopt_long returns '?' both for an unknown option and for a missing value, so
            // optopt decides which message fits.
            default: {
                // For a long option, or one whose value is missing, optind is already past the
                // word, so this is the word as typed. Within a cluster such as "-yr" it may be an
                // earlier word, which is why the message for an unknown letter prints optopt
                // instead.
                const char* arg = argv[optind - 1];
                // The letters are those with a ':' in the option string. A final "-j" leaves 'j'
                // in optopt and is said to need a value; "-y" leaves 'y', which is not listed, and
                // is an unknown option. The test against 0 is needed because strchr also finds the
                // string's ending NUL. An unknown long name leaves optopt at 0 and is quoted whole
                // as a bad option.
                if (c == ':' || (optopt != 0 && std::strchr("efjmABCtT", optopt) != nullptr)) {
                    std::fprintf(stderr, "trawlex-cli: option '%s' needs a value\n", arg);
                } else if (optopt != 0 && optopt < 256) {
                    std::fprintf(stderr, "trawlex-cli: unknown option '-%c'\n", optopt);
                } else {
                    std::fprintf(stderr, "trawlex-cli: bad option '%s'\n", arg);
                }
                return Parsed::Error;
            }
        }
    }
    // Answered before the operands are looked at, so none of these needs a DIRSPEC or STRING. When
    // several are given, help comes before version and version before the type list, whatever
    // their order on the line.
    if (help) return Parsed::Help;
    if (version) return Parsed::Version;
    if (typeList) return Parsed::TypeList;
    return TakeOperands(argc, argv, haveString, opt);
}
