#pragma once
// The ports a search reports through, and the options it reads while it runs.
// The engine defines them and is handed one SearchSink for each search; the
// report model (and through it the window and the command line) implements
// it, and so do the tests. Nothing in the engine reaches a front end any other
// way. Four concerns, one interface each:
//
//   SearchControl  options, cancel, stop at the first row: asked on any worker
//   ReportData     files and rows: what the search finds
//   ReportStatus   the start and end of the search, status line, progress bar
//   ReportBoxes    the message boxes
//
// Threads. Every call of ReportData, ReportStatus and ReportBoxes comes in the
// search's one order (each directory's entries by name, depth first, lines
// ascending), one call at a time, from whichever worker hands the next part of
// that order over; one call ends before the next begins, so the calls need no
// lock of their own. While such a call runs, that worker holds the order: the
// other workers go on reading until the rows held ahead reach their cap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Rows.h"
#include "platform/MessageBox.h"

struct WalkFilter;

// The options a search reads at each use, so a change made while it runs takes
// effect at the next use: OPT_I, OPT_V and OPT_S, and SUBDIR; WholeWord counts
// a hit only where the bytes on both sides of it are no word bytes.
enum class SearchOption { IgnoreCase, Invert, SuppressTooBig, SubDirs, WholeWord };

class LiveOptions {
  public:
    virtual ~LiveOptions() = default;
    // Any worker, several at once; must not block.
    virtual bool Option(SearchOption option) const = 0;
};

class SearchControl : public LiveOptions {
  public:
    // Any worker, several at once, after every file and every 5000 lines; must
    // not block. True stops the search at once, as the search's own cancel
    // flag and the "CANCEL_SEARCH" event do.
    virtual bool ShouldCancel() { return false; }
    // Any worker, once per file; must not block. True when a file's first
    // marked line is all the report needs (a list of files that is not shown
    // while it fills): the scan of a file then stops there.
    virtual bool StopAtFirstRow() const { return false; }
    // Any worker, once per file; must not block. At most this many marked
    // lines of a file are reported, and its scan stops at the last of them;
    // negative for no limit.
    virtual int64_t MaxRowsPerFile() const { return -1; }
    // Any worker, once per file; must not block. True when the report shows
    // each file's count of marked lines and nothing of them else: a file's
    // rows then come as one, numbered as its last marked line, with no text and
    // the file's count, so its lines need not be made into rows (a file read
    // in pieces gives such a row for each piece, with the count up to there).
    virtual bool CountsOnly() const { return false; }
    // Any worker, once per file. Lines before and after each marked line that
    // come as rows too, with a count of -1 (a file's count is that of its
    // marked lines alone); 0 and 0 for none.
    virtual int64_t ContextBefore() const { return 0; }
    virtual int64_t ContextAfter() const { return 0; }
    // Any worker, once per file; must not block. The most bytes of a line a
    // row carries: a longer line's row has its first so many (kLineLimit,
    // the window's, unless a front end asks for more).
    virtual size_t LineLimit() const;
    // Once, as the search starts: true when a line counts only if it is the
    // search string whole (its bytes from the line's start to its end).
    virtual bool WholeLines() const { return false; }
    // Once, as the search starts: true when a line that holds a NUL byte is
    // shown as it is, not cut there as a binary line.
    virtual bool RawLines() const { return false; }
    // Any worker, once per file; must not block. True when each row is to
    // carry a hash of its line's bytes (RowRecord::hash), for a front end that
    // checks later that the line is still as the search saw it.
    virtual bool LineHashes() const { return false; }
    // Any worker: what the walk leaves out beyond its pattern and its own
    // rules; null for nothing more. Lives as long as the search.
    virtual const WalkFilter* Walking() const { return nullptr; }
};

class ReportData {
  public:
    virtual ~ReportData() = default;
    // A file that passed the filter is opened and about to be read.
    virtual void BeginFile(const FileRef& /*file*/) {}
    // The next rows of `file`, in line order; the batch is the caller's again
    // once this returns. A file of 4 GiB or more gives one row (RowKind::TooBig,
    // kTooBigText, line 0, count 0) unless OPT_S is set, without BeginFile.
    // May block while the front end is full (the window's queue, a pipe that
    // is not read): the search's other workers then wait at their cap.
    virtual void Rows(const FileRef& file, const RowBatch& batch) = 0;
    // Any worker, several at once, before a batch of `file`'s rows is handed
    // over (in no order): a front end that writes rows out as bytes may write
    // `rows` out here, so that the work is spread over the workers and its
    // Rows only copies them; it returns them, and Rows then gets them in
    // RowBatch::printed in place of `rows`. Null when it did not. With
    // `linesKnown` false the rows are numbered from the start of a piece of
    // the file, and RowBatch::lineBase, set when the pieces before are
    // counted, numbers them from the file's. Must not block; reads only what
    // stays fixed while the search runs. Asked only when PrintsRows is true.
    virtual std::unique_ptr<PrintedRows> PrintRows(const FileRef& /*file*/,
                                                   const RowBatch& /*rows*/,
                                                   bool /*linesKnown*/) const {
        return nullptr;
    }
    // Once, before the search's first file.
    virtual bool PrintsRows() const { return false; }
    // A file that passed the filter and is not read, with nothing to show for
    // it: one of 4 GiB or more while OPT_S is set, or no file to read (a
    // FIFO or a device met in a walk).
    virtual void PassedOver(const FileRef& /*file*/) {}
    // The file is read to its end, or as far as the search went.
    virtual void EndFile(const FileRef& /*file*/, int64_t /*count*/) {}
    // A file that passed the filter but could not be opened: `error` is the
    // errno, and the report shows no row for it. Or one whose reading failed
    // part way (EIO, say; EFBIG for a pseudo file that reads on without end):
    // its rows up to there stand, and this comes just before its EndFile.
    virtual void RefusedFile(const FileRef& /*file*/, int32_t /*error*/) {}
    // A directory that could not be entered or listed, after its "FindFirstFile"
    // box (BoxPurpose::DirectoryNotListed), or whose listing broke off, after
    // its "FindNextFile" box (BoxPurpose::ListingBrokeOff): `dir.path`
    // is its path as walked (empty for the search's current directory),
    // `dir.name` its spec as the first box names it.
    virtual void RefusedDirectory(const FileRef& /*dir*/, int32_t /*error*/) {}
    // Entries of a directory that ignore rules left out (WalkFilter::ignoreFiles),
    // when the order comes to the directory, before its first entry: `dir` is
    // its path as walked ("" for the search's current directory), `count` the
    // entries left out, a directory counting once (it is not entered). With
    // WalkFilter::explainIgnored, `why` holds one entry each, in name order.
    struct LeftOut {
        std::string name;
        std::string source;  // the ignore file, as its path was read
        uint32_t line = 0;
        std::string rule;  // as matched: the pattern, with its last '/'
    };
    virtual void Ignored(std::string_view /*dir*/, uint64_t /*count*/,
                         const std::vector<LeftOut>& /*why*/) {}
};

class ReportStatus {
  public:
    virtual ~ReportStatus() = default;
    // A search starts: the rows of the last one go. On the search's thread.
    virtual void BeginSearch() = 0;
    // Coalesced by a front end that shows only the latest; never blocks for
    // long (the window queues it).
    virtual void Status(std::string text) = 0;
    virtual void ProgressRange(int32_t lower, int32_t upper) = 0;
    virtual void Progress(int32_t pos) = 0;
    // The system refused a thread (`error`, EAGAIN say): the search runs on
    // `running` of the `asked` threads, and is as complete. Once, on the
    // search's thread, before its first file; not an error.
    virtual void RunningOn(int32_t /*running*/, int32_t /*asked*/, int32_t /*error*/) {}
    // The walk has ended, complete or cancelled: the columns are sized for the
    // layout, and everything sent to the front end is carried out before this
    // returns ("SEARCH_RUNNING" is given up next). Blocks until the front end
    // has applied it all, or has gone away.
    virtual void EndSearch() = 0;
};

class ReportBoxes {
  public:
    virtual ~ReportBoxes() = default;
    // A message box; the search waits for the answer (the window's modal box,
    // the command line's line on standard error, answered at once). `purpose`
    // says what it is about, for a front end that says some of them its own
    // way; the text and caption are what the user reads.
    virtual int32_t Box(const std::string& text, const std::string& caption, uint32_t type,
                        tx::os::BoxPurpose purpose) = 0;
};

// Everything one search reports to, and asks of, its front end.
class SearchSink : public SearchControl,
                   public ReportData,
                   public ReportStatus,
                   public ReportBoxes {};
