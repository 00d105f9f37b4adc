#pragma once
// The report list's rows and columns, as a table model for a QTableView: the
// typed rows of the report stream (report/ReportEvents.h), kept as they came.
//
// UI thread only: the worker never touches it; WorkerAdapter applies the
// report stream here in order. Rows are kept compactly so that a million of
// them cost a few megabytes beside the Qt views' own: runs of a file's rows
// carry its file (name and path held once per file), a base line and the
// first count; a row keeps its line's offset from that base, and its text
// stored against the text before it (see Run, Group). Numbers become text
// only when a cell is shown or copied.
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
        // Of the Line cell, for marking hits: the bytes shown (ShownCell) as
        // a QByteArray, and whether they end in a "…" that cuts the line.
        LineBytesRole,
        LineCutRole,
    };

    explicit ResultsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // With check boxes on, the File cell of each row is checkable (checked
    // unless the user cleared it), for Replace Checked.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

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
    // `facts`: where the line lies in its file and its hash (see LinePlace).
    int32_t StageRow(uint32_t file, int64_t line, int64_t count, std::string_view text,
                     const LineSnip& snip = {}, const LineFacts& facts = {});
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
    // Where a row's line lay in its file when the search read it, its length
    // and the hash of its bytes (RowRecord's; a length past 4 GiB reads as
    // UINT32_MAX, which no line matches again).
    struct Place {
        uint64_t at = 0;
        uint64_t hash = 0;
        uint32_t bytes = 0;
    };
    Place LinePlace(int32_t row) const;
    // Whether the row names a line (false for a file's row of the C and L
    // layouts).
    bool HasLine(int32_t row) const;
    // The number in the Count cell; 0 out of range.
    int64_t Count(int32_t row) const;

    // The File column shows the walked path with `prefix` (the searched
    // directory as typed, with its '/') taken off, instead of the bare name.
    void SetFullPaths(bool on, std::string prefix);
    bool FullPaths() const { return m_fullPaths; }

    // Rows held as lines (the H and N layouts) can be shown one row a file,
    // as the C and L layouts list them, each file's row counting its lines;
    // every call above then answers for those rows (Cell, FullPath, Count,
    // ...). Off shows the rows as they came. Clear turns it off. Only
    // between searches: no row may be staged meanwhile.
    void ShowFileRows(bool on);
    bool ShowsFileRows() const { return m_byFile; }
    // Every row held names a line (none held counts too).
    bool RowsAreLines() const;

    // Check boxes on the rows (the rows of lines a replace works on). Every
    // row starts checked; Clear checks them all again.
    void SetCheckable(bool on);
    bool Checkable() const { return m_checkable; }
    // The column that shows the box: the File column, or the Line column
    // where File is hidden (the H layout).
    void SetCheckColumn(int32_t column);
    bool IsChecked(int32_t row) const;
    void SetChecked(int32_t row, bool checked);
    // While held, the boxes do not change (a replace is reading them).
    void HoldChecks(bool on) { m_checksHeld = on; }

  private:
    // A run of consecutive rows of one file whose counts go up by one from
    // row to row and whose lines lie less than 2^32 above the run's base:
    // what a row needs beyond its line's offset from that base. A search's
    // rows in the H and N layouts make one run a file, the C and L layouts
    // one a row.
    struct Run {
        int32_t first;  // the run's first row
        uint32_t file;
        int64_t line;   // the base its rows' line offsets are taken from; kNoLine: none
        int64_t count;  // the first row's count
    };
    // A group of kGroupRows rows' texts, contiguous in one text chunk: each
    // text as the lengths of what it shares with the text before it in the
    // group (a prefix and a suffix) and the bytes between. Lines that look
    // alike, as a search's hits do, cost a few bytes each.
    struct Group {
        uint32_t chunk;
        uint32_t offset;
    };
    struct File {
        std::string name;
        std::string path;
    };
    // Offsets and texts live in fixed-size chunks, never in one growing
    // block: growing a block of a million rows means copying it whole on the
    // UI thread, a stall of tens of milliseconds.
    static constexpr int kRowChunkBits = 16;
    static constexpr size_t kRowChunk = size_t{1} << kRowChunkBits;
    static constexpr size_t kTextChunk = size_t{1} << 20;
    static constexpr int kGroupBits = 5;
    static constexpr size_t kGroupRows = size_t{1} << kGroupBits;

    // The stored row a row shown stands for, and whether there is such a row.
    int32_t Held(int32_t row) const;
    bool InRange(int32_t row) const;
    // The Cell of a stored row.
    std::string HeldCell(int32_t index, int32_t subItem) const;
    // The run that holds row `index` (a stored row).
    const Run& RunOf(int32_t index) const;
    size_t RunIndex(int32_t index) const;
    int64_t LineOf(int32_t index) const;
    int64_t CountOf(int32_t index) const;
    // A published row's Count changed: announced at the next Publish.
    void SetCountDirty(int32_t index);
    void StoreText(int32_t index, std::string_view text);
    // The text of a stored row, valid until the next call.
    std::string_view LineText(int32_t index) const;
    std::string ShownFile(const File& file) const;

    std::vector<QString> m_titles;
    std::vector<Run> m_runs;
    std::vector<std::vector<uint32_t>> m_lineOffsets;
#pragma pack(push, 4)
    struct PackedPlace {
        uint64_t at;
        uint64_t hash;
        uint32_t bytes;
    };
#pragma pack(pop)
    // Each stored row's Place, in chunks as m_lineOffsets.
    std::vector<std::vector<PackedPlace>> m_places;
    std::vector<Group> m_groups;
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
    const Snip* SnipOf(int32_t index) const;
    std::vector<std::string> m_text;
    // The text of the row staged last, which the next one in its group is
    // stored against, and scratch for its encoding.
    std::string m_prevText;
    std::string m_encoded;
    // The group decoded last: its texts one after another and where each
    // ends; the run found last.
    mutable size_t m_cacheGroup = SIZE_MAX;
    mutable size_t m_cacheRows = 0;
    mutable std::string m_cacheText;
    mutable std::vector<uint32_t> m_cacheEnds;
    mutable size_t m_runHint = 0;
    bool m_fullPaths = false;
    std::string m_pathPrefix;
    // ShowFileRows: each file's first stored row and its count of lines.
    struct FileRow {
        int32_t first;
        int64_t count;
    };
    bool m_byFile = false;
    std::vector<FileRow> m_fileRows;
    bool m_checkable = false;
    bool m_checksHeld = false;
    int32_t m_checkColumn = kFile;
    // The stored rows the user unchecked, by index; most rows stay checked,
    // so only a cleared row costs a byte.
    std::vector<uint8_t> m_unchecked;
};
