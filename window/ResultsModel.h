#pragma once
// The report list's rows and columns, as a table model for a QTableView: the
// typed rows of the report stream (report/ReportEvents.h), kept as they came.
//
// UI thread only: the worker never touches it; WorkerAdapter applies the
// report stream here in order. Rows are kept compactly so that a million of
// them cost tens of megabytes, not hundreds: a row is a fixed record of its
// file (an index into the pool of files, name and path held once per file),
// its line number and count as 64-bit numbers, and its line's text as a slice
// of one byte arena. Numbers become text only when a cell is shown or copied.
// Cells hold bytes; they are shown as UTF-8, invalid bytes as replacement
// characters.
//
// What each row answers, for views and proxies layered on the model:
//   rowCount()                      rows published
//   data(DisplayRole), Cell()       column k shows sub-item k: File (the bare
//                                   name, or the path below the searched
//                                   directory with SetFullPaths), Pos, Count,
//                                   Line; Pos and Line empty on a row without
//                                   a line (the C and L layouts)
//   FullPath(), PathRole            the file, absolute
//   LineNumber(), LineRole          the line number; 1 for rows without one
//   Count()                         the Count as a number
//   SortRole                        Pos and Count as qlonglong, else the text
//
// Rows can be staged and published in one go: StageRow appends a row that the
// view does not see yet, and Publish announces every staged row with one
// beginInsertRows over the whole range.
//
// Beyond the cells, every row answers for its file (PathRole, the File cell's
// tooltip) and its line (LineRole), and the number cells sort as numbers
// (SortRole), so a sorting proxy orders 64-bit line numbers and counts exactly.
#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Rows.h"
#include "report/Layout.h"

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int32_t kSubItems = kColumnCount;
    // The report's columns (report/Layout.h), under the model's name too.
    static constexpr Column kFile = ::kFile;
    static constexpr Column kPos = ::kPos;
    static constexpr Column kCount = ::kCount;
    static constexpr Column kLine = ::kLine;
    // The line of a row without Pos and Line cells.
    static constexpr int64_t kNoLine = -1;
    enum Role : int {
        // Pos and Count as qlonglong where they hold numbers, else the text.
        SortRole = Qt::UserRole,
        // The row's file, absolute, as text.
        PathRole,
        // The row's line number as qlonglong; 1 for rows without one.
        LineRole,
    };

    explicit ResultsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Columns. Column k shows sub-item k of every row; cells survive their
    // column's removal. RemoveColumn is false when there is no such column; an
    // index past the last column appends. Both publish staged rows first.
    bool RemoveColumn(int32_t column);
    int32_t InsertColumn(int32_t index, const QString& title);

    // Rows. Clear drops every row and file, staged or published.
    void Clear();
    // A file that rows to come belong to: its bare name and its path as
    // walked; returns its index for StageRow.
    uint32_t AddFile(std::string_view name, std::string_view path);
    // Appends an unpublished row of file `file` (from AddFile); `line` kNoLine
    // leaves its Pos and Line cells empty. `snip`, of a long line whose first
    // hit ends past `text`, is what its Line cell shows (see ShownCell).
    // Returns its index, -1 when the list is full.
    int32_t StageRow(uint32_t file, int64_t line, int64_t count, std::string_view text,
                     const LineSnip& snip = {});
    // Rewrites the Count of a staged or published row; others are ignored.
    void SetCount(int32_t row, int64_t count);
    // Announces the staged rows and the counts changed since the last call.
    void Publish();

    // Every row held, staged ones included.
    int32_t StoredRows() const { return m_stored; }
    // The bytes of one cell (staged rows too), as copied and saved; empty out
    // of range.
    std::string Cell(int32_t row, int32_t subItem) const;
    // The bytes of one cell as the list shows it: the Cell, but for the Line
    // of a row with a snip, which shows the snip with "…" where it cuts the
    // line.
    std::string ShownCell(int32_t row, int32_t subItem) const;
    // The row's file as walked (empty when the row came without one).
    const std::string& WalkedPath(int32_t row) const;
    // The row's file as an absolute path: the walked path, put after the
    // working directory when it is relative; the bare name when there is none.
    std::string FullPath(int32_t row) const;
    // The line number in the Pos cell; 1 when the row has none.
    int64_t LineNumber(int32_t row) const;
    // The number in the Count cell; 0 out of range.
    int64_t Count(int32_t row) const;

    // The File column shows the walked path with `prefix` (the searched
    // directory as typed, with its '/') taken off, instead of the bare name.
    void SetFullPaths(bool on, std::string prefix);
    bool FullPaths() const { return m_fullPaths; }

  private:
    // 32 bytes a row, its text apart.
    struct Row {
        int64_t line = kNoLine;
        int64_t count = 0;
        uint32_t file = 0;
        uint32_t textChunk = 0;
        uint32_t textOffset = 0;
        uint32_t textLength = 0;
    };
    struct File {
        std::string name;
        std::string path;
    };
    // Rows and line bytes live in fixed-size chunks, never in one growing
    // block: growing a block of a million rows means copying it whole on the
    // UI thread, a stall of tens of milliseconds.
    static constexpr int kRowChunkBits = 16;
    static constexpr size_t kRowChunk = size_t{1} << kRowChunkBits;
    static constexpr size_t kTextChunk = size_t{1} << 20;

    Row& RowAt(int32_t index) {
        return m_rows[static_cast<size_t>(index) >> kRowChunkBits]
                     [static_cast<size_t>(index) & (kRowChunk - 1)];
    }
    const Row& RowAt(int32_t index) const {
        return m_rows[static_cast<size_t>(index) >> kRowChunkBits]
                     [static_cast<size_t>(index) & (kRowChunk - 1)];
    }
    void StoreLine(Row& row, std::string_view text);
    std::string ShownFile(const File& file) const;
    std::string_view LineText(const Row& row) const;

    std::vector<QString> m_titles;
    std::vector<std::vector<Row>> m_rows;
    int32_t m_stored = 0;
    int32_t m_published = 0;
    int32_t m_dirtyFirst = -1;
    int32_t m_dirtyLast = -1;
    std::deque<File> m_files;
    // The snips of the rows that have one, in row order: few rows do.
    struct Snip {
        int32_t row;
        bool more;
        uint64_t at;
        std::string text;
    };
    std::vector<Snip> m_snips;
    std::vector<std::string> m_text;
    bool m_fullPaths = false;
    std::string m_pathPrefix;
};
