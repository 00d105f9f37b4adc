#pragma once
// What one search found, counted as it reports, and the line the window shows
// for it beside the elapsed time when it ends:
//   "17,870 lines in 3,732 files (78,597 searched, 2 skipped)"
//   "17,870 lines in 3,732 files (78,597 searched, 2 skipped, 1,204 ignored)"
//   "Cancelled: 120 lines in 8 files (301 searched, 0 skipped)"
//   "5 lines in 2 files (40 searched, 0 skipped, on 2 of 8 threads)"
//   "no file matched *.cpp in /home/me/src"
//   "no file matched *.cpp in /home/me/src (12 ignored)"
//
// The counters are the search's: the sink's calls come one at a time (see
// SearchSink), so they need no lock; the UI thread gets a copy of the finished
// counts (Counts), never the counters themselves.
#include <cstdint>
#include <string>

struct SearchCounts {
    uint64_t searched = 0;  // files opened to be read
    uint64_t matched = 0;   // of those, files with at least one reported line
    uint64_t lines = 0;     // reported lines, all files together
    uint64_t skipped = 0;   // files and directories that could not be read
    bool cancelled = false;
    uint64_t ignored = 0;  // entries ignore rules left out, a directory once
    // The threads it ran on, where the system gave fewer than asked (0: all).
    int32_t threads = 0;
    int32_t threadsAsked = 0;
};

// What the summary line is built from.
struct SummaryInput {
    SearchCounts counts;
    // The file-name pattern of the spec and its directory as typed; an empty
    // pattern passes every file.
    std::string pattern;
    std::string directory;
    // Rows are files only (the L layout): the scan stops at a file's first
    // line, so no count of lines is given.
    bool filesOnly = false;
};

// 17870 as "17,870".
std::string GroupedNumber(uint64_t value);

// The summary as plain text. `skippedText` receives the part that names the
// skipped count ("2 skipped"), which the window makes a link; empty when the
// line has no such part.
std::string SummaryText(const SummaryInput& input, std::string* skippedText = nullptr);
