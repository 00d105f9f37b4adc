#pragma once
// The command line's form: a headless FormState that the search drives like the
// window's. It prints the report to standard output in list order, each row as
// the cells its layout leaves visible, joined by ':'. Rows of the N and H
// layouts never change once the next row starts, so they are written as they
// come; the C and L layouts rewrite a file's row, so those rows are kept and
// written when the search is over.
//
// Threads: the control calls arrive on the search thread; Finish and the
// accessors are for the main thread once the search has ended.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/RowColour.h"
#include "form/core/FormState.h"

enum class CliLayout { C, L, H, N };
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
    CliForm(CliLayout layout, FileCell fileCell, OutputBuffer& out);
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

    bool Streams() const { return m_layout == CliLayout::N || m_layout == CliLayout::H; }
    void Print(const Row& row);
    void PrintCells(std::string_view file, std::string_view count, std::string_view pos,
                    std::string_view line);

    CliLayout m_layout;
    FileCell m_fileCell;
    OutputBuffer& m_out;
    int32_t m_columns = 0;

    // Streamed layouts: the row being filled, and how many came before it.
    Row m_pending;
    bool m_hasPending = false;
    int32_t m_streamed = 0;
    // Grouped layouts: every row, by index.
    std::vector<Row> m_rows;

    size_t m_rowsPrinted = 0;
    std::string m_status;
};
