#pragma once
// The port a search reports through, and the options it reads while it runs.
// The engine defines it and is handed one for each search; the report model
// (and through it the window and the command line) implements it, and so do the
// tests. Nothing in the engine reaches a front end any other way.
//
// Threads. Option, ShouldCancel and StopAtFirstRow are asked on any worker
// thread, by several at once. Every other call comes in the search's one order
// (each directory's entries by name, depth first, lines ascending), one call at
// a time, from whichever worker hands the next part of that order over; one
// call ends before the next begins, so the calls need no lock of their own.
#include <cstdint>
#include <string>
#include <string_view>

// The options a search reads at each use, so a change made while it runs takes
// effect at the next use: OPT_I, OPT_V and OPT_S, and SUBDIR; WholeWord counts
// a hit only where the bytes on both sides of it are no word bytes.
enum class SearchOption { IgnoreCase, Invert, SuppressTooBig, SubDirs, WholeWord };

class LiveOptions {
  public:
    virtual ~LiveOptions() = default;
    virtual bool Option(SearchOption option) const = 0;
};

// A file as the report shows it: its bare name, and its path as walked (the
// spec's directory part as typed, then the subdirectories), which keys its row.
struct FileRef {
    std::string_view name;
    std::string_view path;
};

class SearchSink : public LiveOptions {
  public:
    // True stops the search at once, as the "CANCEL_SEARCH" event does.
    virtual bool ShouldCancel() { return false; }
    // True when a file's first marked line is all the report needs (a list of
    // files that is not shown while it fills): the scan of a file then stops
    // there. Read once per file.
    virtual bool StopAtFirstRow() const { return false; }

    // A sink that turns each row into bytes (the command line) may have that
    // done on the worker that found the row: FormatRow appends the row's bytes
    // to `out`, on any worker, several at once, and the bytes of a run of rows
    // come in order through FormattedRows in place of their Row calls. A file
    // read in pieces, whose line numbers are known only in order, still gives
    // Row calls.
    virtual bool FormatsRows() const { return false; }
    virtual void FormatRow(const FileRef& /*file*/, int64_t /*line*/, std::string_view /*text*/,
                           int64_t /*count*/, std::string& /*out*/) const {}
    virtual void FormattedRows(const FileRef& /*file*/, std::string_view /*bytes*/,
                               size_t /*rows*/) {}

    // A search starts: the rows of the last one go.
    virtual void BeginSearch() = 0;
    virtual void Status(std::string text) = 0;
    virtual void ProgressRange(int32_t lower, int32_t upper) = 0;
    virtual void Progress(int32_t pos) = 0;
    // A file that passed the filter is opened and about to be read.
    virtual void BeginFile(const FileRef& /*file*/) {}
    // One reported line: its number (the first line is 1), its text (at most 255
    // bytes, cut at the first NUL) and the file's count of reported lines so far,
    // this one included. A file of 4 GiB or more gives the row
    // ("ERROR: File Too Big", 0, 0) unless OPT_S is set.
    virtual void Row(const FileRef& file, int64_t line, std::string_view text, int64_t count) = 0;
    // The file is read to its end, or as far as the search went.
    virtual void EndFile(const FileRef& /*file*/, int64_t /*count*/) {}
    // A file that passed the filter but could not be opened or read: `error` is
    // the errno. The report shows no row for it.
    virtual void RefusedFile(const FileRef& /*file*/, int32_t /*error*/) {}
    // A directory that could not be entered or listed, after its "FindFirstFile"
    // box, or whose listing broke off, after its "FindNextFile" box: `dir.path`
    // is its path as walked (empty for the search's current directory),
    // `dir.name` its spec as the first box names it.
    virtual void RefusedDirectory(const FileRef& /*dir*/, int32_t /*error*/) {}
    // A message box; the search waits for the answer.
    virtual int32_t Box(const std::string& text, const std::string& caption, uint32_t type) = 0;
    // The walk has ended, complete or cancelled: the columns are sized for the
    // layout, and everything sent to the controls is carried out before this
    // returns ("SEARCH_RUNNING" is given up next).
    virtual void EndSearch() = 0;
};
