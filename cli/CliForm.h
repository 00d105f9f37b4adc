#pragma once
// The command line's form: a headless FormState that the search drives like the
// window's. It prints the report to standard output in list order, each row as
// the cells its layout leaves visible, joined by ':', formatted from the typed
// rows of the report stream straight into the output buffer. The search hands
// each file's rows over together, in order, so a row is final once its file
// ends or the next one starts (the C and L layouts rewrite a file's one row
// until then); the rows of the N and H layouts are written as they come.
//
// A file the search could not read is said on standard error as
// "trawlex-cli: PATH: reason"; in the L layout a file's first marked line is
// all that is needed, so its scan stops there.
//
// Threads: the sink's calls arrive one at a time on the search's workers;
// Finish and the accessors are for the main thread once the search has ended.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/RowColour.h"
#include "cli/Stop.h"
#include "engine/NameFilter.h"
#include "report/FormState.h"

enum class FileCell : bool { BareName = false, WalkedPath = true };

class ReportPrinter;

// What ends a line that is longer than a row prints whole (kWholeLineCap).
inline constexpr std::string_view kCutMark = " [line cut at 16 MiB]";

// A line's text as a row prints it: past `cap` bytes (0: no cap) cut, with
// `cut` set so the mark follows it.
inline std::string_view CutLine(std::string_view text, size_t cap, bool& cut) {
    cut = cap > 0 && text.size() > cap;
    return cut ? text.substr(0, cap) : text;
}

// Standard output through one large buffer, written out when full and at the
// end; no write per row. Written through cli::WriteOut: a full buffer writes its
// whole rows and keeps the start of a row for the next write, so a stop never
// leaves half a row in the report.
class OutputBuffer {
  public:
    explicit OutputBuffer(int fd, size_t capacity = size_t{1} << 20);
    void Append(const char* data, size_t size);
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Put(char c) {
        if (m_used == m_capacity) FlushRows();
        m_buf[m_used++] = c;
    }
    // "%ld".
    void PutNumber(int64_t value);
    void Flush();
    // A write to the output failed (a broken pipe ends the process as it does
    // for any filter, unless SIGPIPE is ignored).
    bool Failed() const { return m_failed; }
    // The errno of the write that failed.
    int Error() const { return m_error; }
    // The byte each row ends with: '\n', or NUL for the L layout's -z.
    char m_rowEnd = '\n';

  private:
    void FlushRows();
    bool Write(const char* p, size_t size);
    int m_fd;
    size_t m_capacity;
    size_t m_used = 0;
    std::unique_ptr<char[]> m_buf;
    bool m_failed = false;
    int m_error = 0;
};

// A batch's rows as the worker that read them wrote them out (RowPrinter::
// PrintBatch), for the thread that hands rows over to copy: `rows` rows in
// `text`. Rows numbered from the start of a piece of their file, not yet from
// the file's start, leave their number out: a hole each, at `at` in `text`,
// for line `RowBatch::lineBase + line`.
struct PrintedBatch final : PrintedRows {
    struct Hole {
        uint32_t at;
        uint32_t line;
    };
    std::string text;
    // What goes before each of the rows (the same for every row of a file:
    // written once); empty for nothing.
    std::string lead;
    size_t rows = 0;
    std::vector<Hole> holes;
    size_t Bytes() const override {
        return text.capacity() + lead.capacity() + holes.capacity() * sizeof(Hole);
    }
};

// The rows as printed: the cells the layout leaves visible, in column order,
// joined by ':', each row ended by a line feed, formatted straight into the
// output. Numbers are written as "%ld" writes them; the File cell is the
// caller's (the walked path or the bare name). Read-only once made.
class RowPrinter {
  public:
    RowPrinter(Layout layout, const RowColour& colour, PathCell path = PathCell::AsLayout);
    void Print(OutputBuffer& out, std::string_view file, const ReportRow& row) const;
    // The batch's rows, as Print writes them; with `linesKnown` false their
    // numbers left out (PrintedBatch::holes). Null for coloured rows whose
    // numbers are not known. Any thread.
    std::unique_ptr<PrintedBatch> PrintBatch(std::string_view file, const RowBatch& rows,
                                             bool linesKnown) const;

    // -z: the File cell ends with a NUL in place of ':' (and a row of the L
    // layout, which is the cell alone, with a NUL in place of its line feed).
    bool m_nullAfterPath = false;
    // Control bytes in names escaped (on a terminal; see NameEscape.h).
    bool m_escapeNames = false;
    // Lines longer than this are cut to it and marked (0: none is).
    size_t m_lineCap = 0;
    // -z: a line's text comes with NUL and line feed swapped (NullData.h),
    // and a row that shows a line ends with a NUL.
    bool m_nullData = false;

  private:
    // One row's cells from cell `from` on; `fileCell` as it is written.
    template <class Out>
    void Cells(Out& out, std::string_view fileCell, const ReportRow& row, size_t from = 0) const;
    const RowColour& m_colour;
    std::array<Column, kColumnCount> m_cells{};
    size_t m_cellCount = 0;
};

class CliForm : public FormState, IStatusText, IProgressBar, IReportList {
  public:
    CliForm(Layout layout, FileCell fileCell, OutputBuffer& out,
            PathCell path = PathCell::AsLayout);
    ~CliForm() override;

    // Writes what is still held (the row of the C and L layouts' last file)
    // and flushes the output.
    void Finish();

    size_t RowsPrinted() const { return m_rowsPrinted; }
    const std::string& StatusText() const { return m_status; }

    // Flush after each file: for a terminal, where rows should show as found.
    bool m_flushPerFile = false;
    // Flush after each batch of rows handed over (a terminal, --line-buffered):
    // a row shows as soon as it is found and its turn in the order comes.
    bool m_flushPerRow = false;
    // -L: the files that give no row are listed (as the L layout lists a
    // file), and none that gives one.
    bool m_filesWithout = false;
    // The search in hand reads one file the user named (or standard input):
    // whatever stops it from being read is said, also what a walk passes
    // over in silence (a directory, a broken link).
    bool m_namedFile = false;
    // Files the search in hand passed to be read (opened, refused, or too
    // big), as its DIRSPEC's pattern and filters let them: 0 after a search
    // means the DIRSPEC named nothing. Reset by BeginSearch.
    size_t FilesPassed() const { return m_passed; }
    // How the cells are marked; off unless set before the search starts.
    RowColour m_colour;
    // Refused files are counted but not said (--no-messages).
    bool m_quietRefused = false;
    // -z and names escaped: see RowPrinter.
    void SetPathStyle(bool nullAfterPath, bool escapeNames);
    // -q: the first row ends the run (the form's output is then a null one).
    bool m_quiet = false;
    // -m: at most this many rows a file; negative for no limit.
    int64_t m_maxRows = -1;
    // -A, -B: context lines, handed to m_printer with the rows.
    int64_t m_before = 0;
    int64_t m_after = 0;
    // Prints the rows in place of the layout's cells (context, JSON); null for
    // the cells. Set before the search starts; outlives it.
    ReportPrinter* m_printer = nullptr;
    // --hidden, --exclude, --exclude-dir, --one-file-system.
    WalkFilter m_walk;

    bool StopAtFirstRow() const override { return m_layout == Layout::L || m_quiet; }
    int64_t MaxRowsPerFile() const override { return m_maxRows; }
    // The C layout's cells show a file's count alone.
    bool CountsOnly() const override {
        return m_layout == Layout::C && m_printer == nullptr && !m_quiet;
    }
    int64_t ContextBefore() const override { return m_printer != nullptr ? m_before : 0; }
    int64_t ContextAfter() const override { return m_printer != nullptr ? m_after : 0; }
    const WalkFilter* Walking() const override { return &m_walk; }
    // -x.
    bool m_wholeLines = false;
    // The most bytes of a line the engine hands over (--cut, or one more than
    // the cap on whole lines, so that a longer line shows as one).
    size_t m_lineLimit = 255;
    size_t LineLimit() const override { return m_lineLimit; }
    void SetLineCap(size_t cap) { m_cells.m_lineCap = cap; }
    // -z.
    void SetNullData(bool on) { m_cells.m_nullData = m_nullData = on; }
    bool RawLines() const override { return m_nullData; }
    bool WholeLines() const override { return m_wholeLines; }
    // SIGINT, SIGTERM, SIGHUP or a report that cannot be written stop the search.
    bool ShouldCancel() override { return cli::StopRequested(); }
    // A file of 4 GiB or more is not searched: said on standard error and
    // counted; its row stays, but the L layout does not list it as a match.
    void Rows(const FileRef& file, const RowBatch& batch) override;
    void BeginFile(const FileRef& file) override;
    void EndFile(const FileRef& file, int64_t count) override;
    void PassedOver(const FileRef&) override { ++m_passed; }
    // The rows of the layouts that show a row per line are written out on the
    // workers that read them: the thread that hands them over only copies
    // them, and puts the line numbers of a big file's later pieces in.
    bool PrintsRows() const override;
    std::unique_ptr<PrintedRows> PrintRows(const FileRef& file, const RowBatch& rows,
                                           bool linesKnown) const override;
    size_t FilesTooBig() const { return m_tooBig; }
    // Coloured rows ask the report for their hit spans.
    void BeginSearch() override;
    size_t FilesRefused() const { return m_refused; }
    // Entries ignore rules left out, over every search of the run; with
    // explainIgnored, each is said on standard error with its rule.
    void Ignored(std::string_view dir, uint64_t count, const std::vector<LeftOut>& why) override;
    uint64_t EntriesIgnored() const { return m_ignored; }

  private:
    bool m_nullData = false;
    void SetWindowText(std::string text) override;
    void SetRange(int32_t, int32_t) override {}
    void SetPos(int32_t) override {}

    // The report stream.
    void SetupColumns(std::span<const ColumnSetup>) override {}
    void SetColumnWidths(const std::array<int32_t, kColumnCount>&) override {}
    void Clear() override;
    void BeginFile(const FileBegan& file) override;
    void AddRows(std::span<const ReportRow> rows) override;
    void SetCount(int32_t row, int64_t count) override;
    void EndFile(FileId file, int64_t count) override;
    void Refused(const Refusal& refusal) override;
    void RunningOn(int32_t running, int32_t asked, int32_t error) override;

    void PrintPending();
    void Counted(size_t rows);
    void Numbered(size_t rows);
    void WritePrinted(const FileRef& file, const PrintedBatch& batch, int64_t lineBase);

    const Layout m_layout;
    const FileCell m_fileCell;
    OutputBuffer& m_out;
    RowPrinter m_cells;

    // The File cell of the file in hand.
    std::string m_file;
    // Rows received so far. A row of the C and L layouts is held until its
    // count is final: its file ends or the next row comes.
    int32_t m_rows = 0;
    bool m_hasPending = false;
    int32_t m_pendingRow = 0;
    ReportRow m_pending{};

    size_t m_rowsPrinted = 0;
    size_t m_refused = 0;
    size_t m_tooBig = 0;
    size_t m_passed = 0;
    // The file in hand was refused part way (-L does not list it).
    bool m_fileRefused = false;
    uint64_t m_ignored = 0;
    // The file in hand as a printer is handed it.
    std::string m_fileName;
    std::string m_filePath;
    std::string m_status;
};
