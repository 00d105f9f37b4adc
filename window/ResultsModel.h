#pragma once
// The report list's rows and columns, as a table model for a QTableView.
//
// UI thread only: the worker never touches it; WorkerAdapter applies the
// worker's calls here in order. Rows are kept compactly so that a million of
// them cost tens of megabytes, not hundreds: a row is a fixed record whose
// File cell is an index into a pool of files (name and full path; consecutive
// rows of one file share one entry), whose Pos and Count cells are held as
// 64-bit numbers when they hold the decimal text of one, and whose Line cell is
// a slice of one byte arena. Cells hold bytes; they are shown as UTF-8, invalid
// bytes as replacement characters.
//
// Rows can be staged and published in one go: StageRow appends a row that the
// view does not see yet, SetCell fills it without any signal, and Publish
// announces every staged row with one beginInsertRows over the whole range.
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
#include <unordered_map>
#include <vector>

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int32_t kSubItems = 5;
    enum Column : int32_t { kFile = 0, kPos = 1, kCount = 2, kLine = 3 };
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

    // Rows. Clear drops every row, staged or published.
    void Clear();
    // Appends an unpublished row with `text` as its File cell and `path` (the
    // file as walked) as its file; returns its index.
    int32_t StageRow(std::string_view text, std::string_view path = {});
    // Sets one cell of a staged or published row; out-of-range rows and
    // sub-items are ignored.
    void SetCell(int32_t row, int32_t subItem, std::string_view text);
    // Announces the staged rows and the cells changed since the last call.
    void Publish();

    // Every row held, staged ones included.
    int32_t StoredRows() const { return m_stored; }
    // The bytes of one cell (staged rows too); empty out of range.
    std::string Cell(int32_t row, int32_t subItem) const;
    // The row's file as walked (empty when the row came without one).
    const std::string& WalkedPath(int32_t row) const;
    // The row's file as an absolute path: the walked path, put after the
    // working directory when it is relative; the bare name when there is none.
    std::string FullPath(int32_t row) const;
    // The line number in the Pos cell; 1 when the row has none.
    int64_t LineNumber(int32_t row) const;

    // The File column shows the walked path with `prefix` (the searched
    // directory as typed, with its '/') taken off, instead of the bare name.
    void SetFullPaths(bool on, std::string prefix);
    bool FullPaths() const { return m_fullPaths; }

  private:
    enum : uint8_t { kPosNumber = 1, kCountNumber = 2, kExtraText = 4 };
    struct Row {
        int64_t pos = 0;
        int64_t count = 0;
        uint32_t lineChunk = 0;
        uint32_t lineOffset = 0;
        uint32_t lineLength = 0;
        uint32_t file = 0;
        uint8_t flags = 0;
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
    uint32_t InternFile(std::string_view name, std::string_view path);
    void StoreLine(Row& row, std::string_view text);
    std::string ShownFile(const File& file) const;
    static uint64_t ExtraKey(int32_t row, int32_t subItem) {
        return static_cast<uint64_t>(row) * kSubItems + static_cast<uint64_t>(subItem);
    }

    std::vector<QString> m_titles;
    std::vector<std::vector<Row>> m_rows;
    int32_t m_stored = 0;
    int32_t m_published = 0;
    int32_t m_dirtyFirst = -1;
    int32_t m_dirtyLast = -1;
    // Consecutive rows of one file share its entry.
    std::deque<File> m_files;
    std::vector<std::string> m_text;
    // Cells that are not decimal numbers where numbers are usual (Pos, Count),
    // and the untitled column; rare, so kept aside.
    std::unordered_map<uint64_t, std::string> m_extra;
    bool m_fullPaths = false;
    std::string m_pathPrefix;
};
