#pragma once
// The command line's form: a headless FormState that the search drives like the
// window's. It prints the report to standard output in list order, each row as
// the cells its layout leaves visible, joined by ':'. The search hands each
// file's rows over together, in order, so a row is final once the next one
// starts (the C and L layouts rewrite a file's one row until then) and rows
// are written as they come; those of the N and H layouts are formatted on the
// workers that find them.
//
// A file the search could not read is said on standard error as
// "trawlex-cli: PATH: reason"; in the L layout a file's first marked line is
// all that is needed, so its scan stops there.
//
// Threads: the sink's calls arrive one at a time on the search's workers;
// Finish and the accessors are for the main thread once the search has ended.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

class CliForm : public FormState, IStatusText, IProgressBar, IResultsList {
  public:
    CliForm(Layout layout, FileCell fileCell, OutputBuffer& out);
    ~CliForm() override;

    // Writes what is still held (the last streamed row, or every C and L row)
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
    // Rows of the streamed layouts are formatted on the workers that find them.
    bool FormatsRows() const override { return !TraitsOf(m_layout).grouped; }
    void FormatRow(const FileRef& file, int64_t line, std::string_view text, int64_t count,
                   std::string& out) const override;
    void FormattedRows(const FileRef& file, std::string_view bytes, size_t rows) override;
    void BeginFile(const FileRef& file) override;
    void EndFile(const FileRef& file, int64_t count) override;
    void RefusedFile(const FileRef& file, int32_t error) override;
    void RefusedDirectory(const FileRef& dir, int32_t error) override;
    size_t FilesRefused() const { return m_refused; }

  private:
    struct Row {
        std::string file;
        std::string cells[5];
    };

    void SetWindowText(std::string text) override;
    void SetRange(int32_t, int32_t) override {}
    void SetPos(int32_t) override {}

    void DeleteAllItems() override;
    bool DeleteColumn(int32_t column) override;
    void InsertColumn(int32_t index, std::string title, int32_t width) override;
    int32_t InsertItem(std::string text, std::string path) override;
    void SetItemText(int32_t row, int32_t subItem, std::string text) override;
    void SetColumnWidth(int32_t, int32_t) override {}
    int32_t InsertLineRow(std::string_view text, std::string_view path, std::string_view count,
                          std::string_view pos, std::string_view line) override;

    void Print(const Row& row);
    void PrintCells(std::string_view file, std::string_view count, std::string_view pos,
                    std::string_view line);
    // The row as printed, the visible cells joined by ':', into `out`.
    template <class Out>
    void PutCells(Out& out, std::string_view file, std::string_view count, std::string_view pos,
                  std::string_view line) const;
    void FlushPending();

    Layout m_layout;
    FileCell m_fileCell;
    OutputBuffer& m_out;
    int32_t m_columns = 0;

    // The row being filled, and how many came before it.
    Row m_pending;
    bool m_hasPending = false;
    // A file is being read (begun, not ended), and the row being filled is its:
    // a search cancelled then ends with that row's count cut short.
    bool m_fileOpen = false;
    bool m_pendingOfOpenFile = false;
    int32_t m_streamed = 0;

    size_t m_rowsPrinted = 0;
    size_t m_refused = 0;
    std::string m_status;
};
