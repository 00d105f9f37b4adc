// trawlex-cli: the search of the window, without the window. It runs one search
// through the engine on a headless form of its own and prints the report.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "cli/CliForm.h"
#include "engine/SearchThread.h"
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
constexpr int kExitInterrupted = 130;

constexpr const char* kUsage =
    "Usage: trawlex-cli [options] DIRSPEC STRING\n"
    "Finds the fixed text STRING in the files that DIRSPEC names: a directory,\n"
    "a '/', and a file-name pattern ('*' takes bytes up to the next '.', '?' one\n"
    "byte; letter case does not matter). Without a '/', DIRSPEC is a pattern in\n"
    "the current directory. A DIRSPEC that names a directory, or ends in '/',\n"
    "searches every file in that directory. Quote a pattern, so that the shell\n"
    "leaves it alone:  trawlex-cli -r 'src/*.c' main\n"
    "\n"
    "  -r, --subdir            search the subdirectories too\n"
    "  -i, --ignore-case       ignore letter case in STRING\n"
    "  -v, --invert            report the lines without STRING\n"
    "  -w, --word-regexp       count STRING only as a whole word: no ASCII letter,\n"
    "                          digit or '_' on either side of it\n"
    "  -s, --suppress-too-big  no row for files of 4 GiB or more\n"
    "      --layout=C|N|H|L    C: file and count of lines; L: files only;\n"
    "                          H: lines only; N: file, line number, line (default)\n"
    "  -c                      the same as --layout=C\n"
    "  -l                      the same as --layout=L\n"
    "  -p, --paths             show each file as its path from DIRSPEC (default)\n"
    "      --bare              show each file by its bare name\n"
    "      --color[=WHEN]      mark paths, line numbers and matches; WHEN is auto\n"
    "                          (default: on a terminal, unless NO_COLOR is set),\n"
    "                          always or never\n"
    "  -j, --threads=N         search on N threads (default: every CPU this\n"
    "                          process may use); rows come in the same order\n"
    "                          for every N\n"
    "      --no-messages       say nothing of what could not be listed or read\n"
    "                          (the exit status still does)\n"
    "      --verbose           print the final status line to standard error\n"
    "      --help              show this help\n"
    "      --version           show the version\n"
    "\n"
    "Exit status: 0 when a row was printed, 1 when none, 2 on a usage error or a\n"
    "reported problem, 130 when interrupted.\n";

struct Options {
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
    std::string dirSpec;
    std::string search;
};

enum class Parsed { Run, Help, Version, Error };

// Digits only, 1 to 4096: "0", "-1", "8x" and "" are refused.
bool ParseThreads(const char* text, int& threads) {
    if (text == nullptr || *text == '\0') return false;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 4096) return false;
    }
    if (value < 1) return false;
    threads = static_cast<int>(value);
    return true;
}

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

Parsed TakeOperands(int argc, char** argv, Options& opt);

Parsed ParseOptions(int argc, char** argv, Options& opt) {
    enum { kLayout = 256, kVerbose, kHelp, kVersion, kBare, kColour, kNoMessages };
    static const option kLong[] = {
        {"subdir", no_argument, nullptr, 'r'},
        {"ignore-case", no_argument, nullptr, 'i'},
        {"invert", no_argument, nullptr, 'v'},
        {"word-regexp", no_argument, nullptr, 'w'},
        {"suppress-too-big", no_argument, nullptr, 's'},
        {"paths", no_argument, nullptr, 'p'},
        {"threads", required_argument, nullptr, 'j'},
        {"layout", required_argument, nullptr, kLayout},
        {"bare", no_argument, nullptr, kBare},
        {"color", optional_argument, nullptr, kColour},
        {"verbose", no_argument, nullptr, kVerbose},
        {"no-messages", no_argument, nullptr, kNoMessages},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    bool help = false;
    bool version = false;
    for (;;) {
        const int c = getopt_long(argc, argv, "rivwspclj:", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'r':
                opt.subdir = true;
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
            case 's':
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
                break;
            case 'l':
                opt.layout = Layout::L;
                break;
            case kColour:
                if (!ParseColour(optarg != nullptr ? optarg : "auto", opt.colour)) {
                    return Parsed::Error;
                }
                break;
            case kNoMessages:
                opt.noMessages = true;
                break;
            case 'j':
                if (!ParseThreads(optarg, opt.threads)) {
                    std::fprintf(stderr,
                                 "trawlex-cli: bad thread count '%s' (a whole number, 1 or more)\n",
                                 optarg);
                    return Parsed::Error;
                }
                break;
            case kVerbose:
                opt.verbose = true;
                break;
            case kHelp:
                help = true;
                break;
            case kVersion:
                version = true;
                break;
            case kLayout:
                if (!ParseLayout(optarg, opt.layout)) return Parsed::Error;
                break;
            default: {
                const char* arg = argv[optind - 1];
                if (optopt != 0 && optopt < 256) {
                    std::fprintf(stderr, "trawlex-cli: unknown option '-%c'\n", optopt);
                } else {
                    std::fprintf(stderr, "trawlex-cli: bad option '%s'\n", arg);
                }
                return Parsed::Error;
            }
        }
    }
    if (help) return Parsed::Help;
    if (version) return Parsed::Version;
    return TakeOperands(argc, argv, opt);
}

// DIRSPEC and STRING, after the options.
Parsed TakeOperands(int argc, char** argv, Options& opt) {
    const int operands = argc - optind;
    if (operands > 2) {
        // Most often an unquoted pattern that the shell turned into file names.
        std::fprintf(stderr,
                     "trawlex-cli: %d operands, but only DIRSPEC and STRING are taken: quote a\n"
                     "DIRSPEC with a pattern, so that the shell does not expand it, as in\n"
                     "  trawlex-cli -r '/usr/include/*.h' size_t\n",
                     operands);
        return Parsed::Error;
    }
    if (operands < 2) {
        std::fputs("trawlex-cli: DIRSPEC and STRING are needed\n", stderr);
        return Parsed::Error;
    }
    opt.dirSpec = argv[optind];
    opt.search = argv[optind + 1];
    // As in the window, a search needs both fields filled.
    if (opt.dirSpec.empty() || opt.search.empty()) {
        std::fputs("trawlex-cli: DIRSPEC and STRING must not be empty\n", stderr);
        return Parsed::Error;
    }
    return Parsed::Run;
}

void PrintVersion() {
    std::string text = "?";
#ifdef TX_HAVE_VERSION
    VersionInfo info;
    if (info.m_bValid || info.ReadFixedInfo()) text = info.FormatFileVersion(15);
#endif
    std::printf("trawlex-cli %s\n", text.c_str());
}

std::atomic<bool> g_boxShown{false};
std::atomic<bool> g_interrupted{false};

// Every message box becomes one line on standard error, answered at once. A
// directory that cannot be listed is named by the form instead
// (`trawlex-cli: PATH: reason`), one line for it, as for a file.
int ShowBoxOnStderr(const std::string& text, const std::string& caption, uint32_t) {
    g_boxShown.store(true);
    if (caption == "FindFirstFile" || caption == "FindNextFile") return tx::os::IDOK;
    std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return tx::os::IDOK;
}

// Takes SIGINT (blocked in every thread) and asks the search to stop, as the
// Cancel command does: through the search's own flag, since the request never
// leaves the process. SIGUSR1 from the main thread ends it.
void WatchSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1) return;
        g_interrupted.store(true);
        SearchThread::Cancel();
    }
}

// The form as the options ask: output, colour, and the search's options.
void SetUp(CliForm& form, const Options& opt) {
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    form.m_flushPerFile = terminal;
    form.m_quietRefused = opt.noMessages;
    if (UseColour(opt.colour, terminal, std::getenv("NO_COLOR"), std::getenv("TERM"))) {
        form.m_colour = RowColour(opt.search, opt.ignoreCase ? CaseFold::Yes : CaseFold::No,
                                  opt.wholeWord ? RowColour::Words::Whole : RowColour::Words::Any);
    }
    SetFlag(form.OPT_I, opt.ignoreCase ? 1 : 0);
    SetFlag(form.OPT_V, opt.invert ? 1 : 0);
    SetFlag(form.OPT_W, opt.wholeWord ? 1 : 0);
    SetFlag(form.OPT_S, opt.suppressTooBig ? 1 : 0);
    SetFlag(form.SUBDIR, opt.subdir ? 1 : 0);
}

int ExitStatus(const CliForm& form, const OutputBuffer& out) {
    if (out.Failed()) {
        std::fprintf(stderr, "trawlex-cli: cannot write the report\n");
        return kExitTrouble;
    }
    if (g_interrupted.load()) return kExitInterrupted;
    // As grep: what could not be read makes the search a failed one, whatever
    // was found besides.
    if (g_boxShown.load() || form.FilesRefused() > 0) return kExitTrouble;
    return form.RowsPrinted() > 0 ? kExitRows : kExitNoRows;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    switch (ParseOptions(argc, argv, opt)) {
        case Parsed::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case Parsed::Version:
            PrintVersion();
            return 0;
        case Parsed::Error:
            std::fputs("Try 'trawlex-cli --help'.\n", stderr);
            return kExitTrouble;
        case Parsed::Run:
            break;
    }

    // Before any thread exists, so every thread inherits the mask and only the
    // watcher takes the signals.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // A namespace of our own: this search neither greys out the window's Search
    // nor answers to its Cancel.
    if (!tx::os::UsePrivateObjectNamespace()) {
        std::fprintf(stderr, "trawlex-cli: cannot make a directory for the search's objects: %s\n",
                     std::strerror(tx::os::GetLastError()));
        return kExitTrouble;
    }
    // Our report, written into the tree being searched, must not be read back.
    tx::os::ExcludeFromSearch(STDOUT_FILENO);
    tx::os::SetMessageBoxHook(ShowBoxOnStderr);

    OutputBuffer out(STDOUT_FILENO);
    int status = kExitNoRows;
    {
        CliForm form(opt.layout, opt.fileCell, out);
        SetUp(form, opt);

        // The event the job resets at its end; only another process would set it.
        std::unique_ptr<tx::os::NamedEvent> cancel = tx::os::NamedEvent::Create(kCancelSearchName);
        if (!cancel) {
            tx::os::MessageBox(tx::os::ExplainObjectFailure("Cannot Create CANCEL_SEARCH Event!"),
                               "Error", tx::os::MB_OK);
        }
        std::thread watcher(WatchSignals);

        SearchRequest request;
        request.dirSpec = opt.dirSpec;
        request.search = opt.search;
        request.sink = &form;
        request.threads = opt.threads;
        const bool started = SearchThread::Start(std::move(request));
        if (started) tx::os::WaitForWorkerThreads();

        pthread_kill(watcher.native_handle(), SIGUSR1);
        watcher.join();

        form.Finish();
        if (!started) {
            std::fputs("trawlex-cli: cannot start the search\n", stderr);
            return kExitTrouble;
        }
        if (opt.verbose) std::fprintf(stderr, "%s\n", form.StatusText().c_str());

        status = ExitStatus(form, out);
    }
    tx::os::SetMessageBoxHook(nullptr);
    return status;
}
