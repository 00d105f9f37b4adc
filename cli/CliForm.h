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

#include "cli/RowColour.h"
#include "report/FormState.h"

enum class FileCell : bool { BareName = false, WalkedPath = true };

// Standard output through one large buffer, written out when full and at the
// end; no write per row.
class OutputBuffer {
  public:
    explicit OutputBuffer(int fd, size_t capacity = size_t{1} << 20);
    void Append(const char* data, size_t size);
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Put(char c) {
        if (m_used == m_capacity) Flush();
        m_buf[m_used++] = c;
    }
    // "%ld".
    void PutNumber(int64_t value);
    void Flush();
    // A write to the output failed (other than a broken pipe, which ends the
    // process as it does for any filter).
    bool Failed() const { return m_failed; }

  private:
    int m_fd;
    size_t m_capacity;
    size_t m_used = 0;
    std::unique_ptr<char[]> m_buf;
    bool m_failed = false;
};

// The rows as printed: the cells the layout leaves visible, in column order,
// joined by ':', each row ended by a line feed, formatted straight into the
// output. Numbers are written as "%ld" writes them; the File cell is the
// caller's (the walked path or the bare name). Read-only once made.
class RowPrinter {
  public:
    RowPrinter(Layout layout, const RowColour& colour);
    void Print(OutputBuffer& out, std::string_view file, const ReportRow& row) const;

  private:
    const RowColour& m_colour;
    std::array<Column, kColumnCount> m_cells{};
    size_t m_cellCount = 0;
};

class CliForm : public FormState, IStatusText, IProgressBar, IReportList {
  public:
    CliForm(Layout layout, FileCell fileCell, OutputBuffer& out);
    ~CliForm() override;

    // Writes what is still held (the row of the C and L layouts' last file)
    // and flushes the output.
    void Finish();

    size_t RowsPrinted() const { return m_rowsPrinted; }
    const std::string& StatusText() const { return m_status; }

    // Flush after each file: for a terminal, where rows should show as found.
    bool m_flushPerFile = false;
    // How the cells are marked; off unless set before the search starts.
    RowColour m_colour;
    // Refused files are counted but not said (--no-messages).
    bool m_quietRefused = false;

    bool StopAtFirstRow() const override { return m_layout == Layout::L; }
    // Coloured rows ask the report for their hit spans.
    void BeginSearch() override;
    size_t FilesRefused() const { return m_refused; }

  private:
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

    void PrintPending();

    const Layout m_layout;
    const FileCell m_fileCell;
    OutputBuffer& m_out;
    const RowPrinter m_printer;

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
    std::string m_status;
};
