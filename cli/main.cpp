// trawlex-cli: the search of the window, without the window. It runs one search
// per DIRSPEC through the engine on a headless form of its own and prints the
// report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "cli/CliForm.h"
#include "cli/CliOptions.h"
#include "cli/NullData.h"
#include "cli/OnlyMatching.h"
#include "cli/ReplacePrinter.h"
#include "cli/RowPrinter.h"
#include "cli/StandardInput.h"
#include "cli/Stop.h"
#include "engine/RegexMatcher.h"
#include "engine/SearchThread.h"
#include "ignore/FileTypes.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/NamedObjects.h"
#include "platform/WorkerThread.h"

#ifdef TX_HAVE_VERSION
#include "platform/version/VersionInfo.h"
#endif

namespace {

constexpr int kExitRows = 0;
constexpr int kExitNoRows = 1;
constexpr int kExitTrouble = 2;

void PrintVersion() {
    std::string text = "?";
#ifdef TX_HAVE_VERSION
    VersionInfo info;
    if (info.m_bValid || info.ReadFixedInfo()) text = info.FormatFileVersion(15);
#endif
    std::printf("trawlex-cli %s\n", text.c_str());
}

void PrintTypeList() {
    for (const tx::ignore::FileType& type : tx::ignore::FileTypes()) {
        std::string line(type.name);
        line += ':';
        for (size_t i = 0; i < type.globs.size(); ++i) {
            line += i == 0 ? " " : ", ";
            line += type.globs[i];
        }
        std::puts(line.c_str());
    }
}

std::atomic<bool> g_boxShown{false};
std::atomic<int> g_boxes{0};
// A DIRSPEC that named no file at all, and was said.
std::atomic<bool> g_namedNothing{false};

// Every message box becomes one line on standard error, answered at once. A
// directory that cannot be listed is named by the form instead
// (`trawlex-cli: PATH: reason`), one line for it, as for a file.
int ShowBoxOnStderr(const std::string& text, const std::string& caption, uint32_t,
                    tx::os::BoxPurpose purpose) {
    g_boxShown.store(true);
    g_boxes.fetch_add(1);
    if (purpose == tx::os::BoxPurpose::DirectoryNotListed ||
        purpose == tx::os::BoxPurpose::ListingBrokeOff) {
        return tx::os::IDOK;
    }
    std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return tx::os::IDOK;
}

// The patterns as the search takes them: one fixed string (opt.search), or a
// regular expression. False, said on standard error, when they cannot be.
bool Prepare(CliOptions& opt, std::shared_ptr<const RegexMatcher>& regex) {
    std::string fixed;
    if (RegexMatcher::AsFixedString(opt.patterns, !opt.regex, fixed)) {
        opt.search = fixed;
        return true;
    }
    PatternError error;
    if (opt.wholeLine) {
        // -x over expressions (or several strings): each anchored at both
        // ends of the line; a fixed string's special bytes escaped first.
        std::vector<std::string> anchored;
        for (const std::string& p : opt.patterns) {
            std::string body;
            for (const char c : p) {
                const auto u = static_cast<unsigned char>(c);
                if (!opt.regex && u < 0x80 && std::isalnum(u) == 0 && c != '_') body += '\\';
                body += c;
            }
            anchored.push_back("^(?:" + body + ")$");
        }
        regex = RegexMatcher::Compile(anchored, false, error);
    } else {
        regex = RegexMatcher::Compile(opt.patterns, !opt.regex, error);
    }
    if (regex) return true;
    std::fprintf(stderr, "trawlex-cli: invalid regular expression: %s\n", error.Text().c_str());
    return false;
}

// The form as the options ask: output, colour, and the search's options.
void SetUp(CliForm& form, const CliOptions& opt, const std::shared_ptr<const RegexMatcher>& regex) {
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    form.m_flushPerFile = terminal;
    form.m_flushPerRow = terminal || opt.lineBuffered;
    form.m_filesWithout = opt.filesWithout && !opt.json;
    form.m_quietRefused = opt.noMessages;
    form.m_quiet = opt.quiet;
    form.SetPathStyle(opt.nullAfterPath, terminal && !opt.nullAfterPath);
    form.m_maxRows = opt.maxRows;
    form.m_before = opt.before;
    form.m_after = opt.after;
    form.m_walk.hidden = opt.hidden;
    form.m_walk.oneFileSystem = opt.oneFileSystem;
    form.m_walk.excludeFiles = opt.excludeFiles;
    form.m_walk.excludeDirs = opt.excludeDirs;
    form.m_walk.followLinks = opt.followLinks;
    form.m_walk.maxDepth = opt.maxDepth;
    // An expression is anchored instead (Prepare).
    form.m_wholeLines = opt.wholeLine && !regex;
    // Whole lines, up to the cap; with --cut, as many bytes as it says.
    form.m_lineLimit = static_cast<size_t>(opt.cut > 0 ? opt.cut : kWholeLineCap + 1);
    form.SetLineCap(opt.cut > 0 ? 0 : static_cast<size_t>(kWholeLineCap));
    form.SetNullData(opt.nullData);
    form.m_walk.includes = opt.includes;
    form.m_walk.ignoreFiles = opt.ignoreFiles;
    form.m_walk.explainIgnored = opt.ignoreFiles && opt.debugIgnore;
    if (UseColour(opt.colour, terminal, std::getenv("NO_COLOR"), std::getenv("TERM"))) {
        const CaseFold fold = opt.ignoreCase ? CaseFold::Yes : CaseFold::No;
        const RowColour::Words words =
            opt.wholeWord ? RowColour::Words::Whole : RowColour::Words::Any;
        form.m_colour = regex ? RowColour(regex, fold, words) : RowColour(opt.search, fold, words);
    }
    SetFlag(form.OPT_I, opt.ignoreCase ? 1 : 0);
    SetFlag(form.OPT_V, opt.invert ? 1 : 0);
    SetFlag(form.OPT_W, opt.wholeWord ? 1 : 0);
    SetFlag(form.OPT_S, opt.suppressTooBig ? 1 : 0);
    SetFlag(form.SUBDIR, opt.subdir ? 1 : 0);
}

// A run that a signal or a broken pipe stopped ends by that signal (after the
// private directory is removed); any other ends with its exit status.
int ExitStatus(const CliForm& form, const OutputBuffer& out) {
    const int cause = cli::StopCause();
    if (cause > 0) cli::DieBy(cause);
    // -q found what it looked for; what it did not read is no failure.
    if (cause == cli::kStopEnough) return kExitRows;
    if (out.Failed()) {
        if (out.Error() == EPIPE && !cli::PipeSignalWasIgnored()) cli::DieBy(SIGPIPE);
        std::fprintf(stderr, "trawlex-cli: write error: %s\n", std::strerror(out.Error()));
        return kExitTrouble;
    }
    // As grep: what could not be read makes the search a failed one, whatever
    // was found besides.
    if (g_boxShown.load() || form.FilesRefused() > 0 || form.FilesTooBig() > 0 ||
        g_namedNothing.load()) {
        return kExitTrouble;
    }
    return form.RowsPrinted() > 0 ? kExitRows : kExitNoRows;
}

bool IsPattern(const std::string& part) {
    return part.find_first_of("*?") != std::string::npos;
}

// Said when a search found no file to read: a DIRSPEC whose last part is a
// name (no '*' or '?') named nothing, which is a failure, as a wrong path is
// to grep; a pattern that passed nothing is named, as the window's summary
// names it. A STRING that is a directory most likely means the operands came
// in grep's order.
void SayNothingPassed(const std::string& spec, const CliOptions& opt) {
    const size_t slash = spec.rfind('/');
    const std::string pattern = slash == std::string::npos ? spec : spec.substr(slash + 1);
    if (pattern.empty()) return;  // a directory, said by the walk if it is none
    if (!IsPattern(pattern)) {
        g_namedNothing.store(true);
        if (!opt.noMessages) {
            std::fprintf(stderr, "trawlex-cli: %s: No such file or directory\n", spec.c_str());
        }
    } else {
        std::string dir = slash == std::string::npos ? std::string(".") : spec.substr(0, slash + 1);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        std::fprintf(stderr, "trawlex-cli: no file matched %s in %s\n", pattern.c_str(),
                     dir.c_str());
    }
    struct stat st;
    if (!opt.stringByOption && ::stat(opt.search.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr,
                     "trawlex-cli: note: STRING '%s' is a directory; the operands go "
                     "DIRSPEC... STRING (or use -e STRING)\n",
                     opt.search.c_str());
    }
}

// One search per DIRSPEC, in the order given, into the one report. False when
// a search could not be started.
bool RunSearches(CliForm& form, const CliOptions& opt,
                 const std::shared_ptr<const RegexMatcher>& regex) {
    StandardInputFileSystem standardInput;
    for (const std::string& spec : opt.dirSpecs) {
        if (cli::StopRequested()) break;
        SearchRequest request;
        request.dirSpec = spec;
        // An operand that is a file (of any kind but a directory) is that
        // file, not a pattern.
        std::unique_ptr<NamedFileSystem> named;
        struct stat st;
        form.m_namedFile = false;
        if (spec == "-") {
            request.dirSpec = kStandardInputName;
            request.fs = &standardInput;
            form.m_namedFile = true;
        } else if (::stat(spec.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            named = std::make_unique<NamedFileSystem>(spec);
            request.fs = named.get();
            form.m_namedFile = true;
        }
        request.search = opt.search;
        request.regex = regex;
        std::unique_ptr<NullDataFileSystem> nullData;
        if (opt.nullData) {
            nullData = std::make_unique<NullDataFileSystem>(
                request.fs != nullptr ? *request.fs : tx::os::FileSystem::Real());
            request.fs = nullData.get();
            request.search = SwappedLineEnds(opt.search);
        }
        request.sink = &form;
        request.threads = opt.threads;
        const size_t refused = form.FilesRefused();
        const int boxes = g_boxes.load();
        if (!SearchThread::Start(std::move(request))) return false;
        tx::os::WaitForWorkerThreads();
        // The next search starts its report afresh: what this one holds goes out.
        form.Finish();
        // What could not be entered or listed is said already.
        if (form.FilesPassed() == 0 && !form.m_namedFile && !cli::StopRequested() &&
            g_boxes.load() == boxes && form.FilesRefused() == refused) {
            SayNothingPassed(spec, opt);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: no file of ours may take the number of a closed stream.
    const bool stdoutClosed = cli::TakeStandardStreams();

    CliOptions opt;
    switch (ParseCliOptions(argc, argv, opt)) {
        case Parsed::Help:
            std::fputs(kCliUsage, stdout);
            return 0;
        case Parsed::Version:
            PrintVersion();
            return 0;
        case Parsed::TypeList:
            PrintTypeList();
            return 0;
        case Parsed::Error:
            std::fputs("Try 'trawlex-cli --help'.\n", stderr);
            return kExitTrouble;
        case Parsed::Run:
            break;
    }

    // A bad pattern is said before anything is searched.
    std::shared_ptr<const RegexMatcher> regex;
    if (!Prepare(opt, regex)) return kExitTrouble;

    // JSON reports every line found, whatever the layout asked.
    if (opt.json) opt.layout = Layout::N;

    // Before any thread exists, so every thread inherits the mask and only the
    // watcher takes the signals.
    cli::TakeSignals();
    // A FIFO or a terminal read as a file waits for its bytes in steps that
    // see a stop.
    tx::os::SetStreamStop(cli::StopRequested);

    // A namespace of our own: this search neither greys out the window's Search
    // nor answers to its Cancel.
    if (!tx::os::UsePrivateObjectNamespace()) {
        std::fprintf(stderr, "trawlex-cli: cannot make a directory for the search's objects: %s\n",
                     std::strerror(tx::os::GetLastError()));
        return kExitTrouble;
    }
    // Our report, written into the tree being searched, must not be read back.
    if (!stdoutClosed) tx::os::ExcludeFromSearch(STDOUT_FILENO);
    tx::os::SetMessageBoxHook(ShowBoxOnStderr);

    // -q prints nothing: its rows go nowhere, and only their count is kept.
    const int nullOut = opt.quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    OutputBuffer out(opt.quiet ? nullOut : stdoutClosed ? -1 : STDOUT_FILENO);
    if (opt.nullAfterPath && opt.layout == Layout::L) out.m_rowEnd = '\0';
    if (opt.nullData && !opt.json && !TraitsOf(opt.layout).grouped) out.m_rowEnd = '\0';
    int status = kExitNoRows;
    {
        CliForm form(opt.layout, opt.fileCell, out, opt.pathCell);
        SetUp(form, opt, regex);

        // The event the job resets at its end; only another process would set it.
        std::unique_ptr<tx::os::NamedEvent> cancel = tx::os::NamedEvent::Create(kCancelSearchName);
        if (!cancel) {
            tx::os::MessageBox(tx::os::ExplainObjectFailure("Cannot Create CANCEL_SEARCH Event!"),
                               "Error", tx::os::MB_OK, tx::os::BoxPurpose::SearchObjects);
        }
        // Context and JSON rows have printers of their own.
        std::unique_ptr<ReportPrinter> printer;
        const PathStyle paths{opt.fileCell,
                              opt.nullAfterPath,
                              isatty(STDOUT_FILENO) != 0 && !opt.nullAfterPath,
                              opt.pathCell,
                              opt.cut > 0 ? 0 : static_cast<size_t>(kWholeLineCap),
                              opt.nullData ? '\0' : '\n'};
        if (opt.json) {
            printer = std::make_unique<JsonPrinter>(
                out, opt.search, opt.ignoreCase ? CaseFold::Yes : CaseFold::No,
                opt.wholeWord ? Words::Whole : Words::Any, opt.invert, regex);
        } else if (opt.replacing && !TraitsOf(opt.layout).grouped && opt.layout != Layout::L) {
            std::shared_ptr<const Matcher> matcher = regex;
            if (!matcher) matcher = std::make_shared<FixedMatcher>(opt.search);
            printer = std::make_unique<ReplacePrinter>(
                out, form.m_colour, opt.layout, paths,
                tx::rewrite::MatcherReplacer(std::move(matcher),
                                             MatchMode{opt.ignoreCase, opt.wholeWord}, opt.replace),
                opt.invert);
        } else if (opt.onlyMatching && !TraitsOf(opt.layout).grouped && opt.layout != Layout::L) {
            std::shared_ptr<const Matcher> matcher = regex;
            if (!matcher) matcher = std::make_shared<FixedMatcher>(opt.search);
            printer = std::make_unique<OnlyMatchingPrinter>(
                out, form.m_colour, opt.layout, paths, std::move(matcher),
                MatchMode{opt.ignoreCase, opt.wholeWord}, opt.invert, opt.byteOffset);
        } else if ((opt.before > 0 || opt.after > 0) && !TraitsOf(opt.layout).grouped) {
            printer = std::make_unique<ContextPrinter>(out, form.m_colour, opt.layout, paths);
        }
        form.m_printer = printer.get();

        std::thread watcher(cli::WatchSignals);
        const bool started = RunSearches(form, opt, regex);
        cli::EndWatch(watcher);

        form.Finish();
        if (printer) {
            printer->Finish();
            out.Flush();
        }
        if (!started) {
            std::fputs("trawlex-cli: cannot start the search\n", stderr);
            return kExitTrouble;
        }
        if (opt.verbose) {
            std::fprintf(stderr, "%s\n", form.StatusText().c_str());
            if (opt.ignoreFiles) {
                std::fprintf(stderr, "%llu ignored\n",
                             static_cast<unsigned long long>(form.EntriesIgnored()));
            }
        }

        status = ExitStatus(form, out);
    }
    tx::os::SetMessageBoxHook(nullptr);
    return status;
}
