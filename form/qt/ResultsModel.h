#pragma once
// The report list's rows and columns, as a table model for a QTableView.
//
// UI thread only: the worker never touches it; WorkerAdapter applies the
// worker's calls here in order. Rows are kept compactly so that a million of
// them cost tens of megabytes, not hundreds: a row is a fixed record whose
// File cell is an index into a pool of names (consecutive rows of one file share
// one name), whose Pos and Count cells are held as numbers when they hold the
// decimal text of one, and whose Line cell is a slice of one byte arena. Cells
// hold bytes; they are shown as UTF-8, invalid bytes as replacement characters.
//
// Rows can be staged and published in one go: StageRow appends a row that the
// view does not see yet, SetCell fills it without any signal, and Publish
// announces every staged row with one beginInsertRows over the whole range.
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
    // Appends an unpublished row with `text` as its File cell; returns its index.
    int32_t StageRow(std::string_view text);
    // Sets one cell of a staged or published row; out-of-range rows and
    // sub-items are ignored.
    void SetCell(int32_t row, int32_t subItem, std::string_view text);
    // Announces the staged rows and the cells changed since the last call.
    void Publish();

    // Every row held, staged ones included.
    int32_t StoredRows() const { return m_stored; }
    // The bytes of one cell (staged rows too); empty out of range.
    std::string Cell(int32_t row, int32_t subItem) const;

  private:
    enum : uint8_t { kPosNumber = 1, kCountNumber = 2, kExtraText = 4 };
    struct Row {
        uint32_t lineChunk = 0;
        uint32_t lineOffset = 0;
        uint32_t lineLength = 0;
        uint32_t name = 0;
        int32_t pos = 0;
        int32_t count = 0;
        uint8_t flags = 0;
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
    uint32_t InternName(std::string_view text);
    void StoreLine(Row& row, std::string_view text);
    static uint64_t ExtraKey(int32_t row, int32_t subItem) {
        return static_cast<uint64_t>(row) * kSubItems + static_cast<uint64_t>(subItem);
    }

    std::vector<QString> m_titles;
    std::vector<std::vector<Row>> m_rows;
    int32_t m_stored = 0;
    int32_t m_published = 0;
    int32_t m_dirtyFirst = -1;
    int32_t m_dirtyLast = -1;
    // Consecutive rows of one file share its name.
    std::deque<std::string> m_names;
    std::vector<std::string> m_text;
    // Cells that are not decimal numbers where numbers are usual (Pos, Count),
    // and the untitled column; rare, so kept aside.
    std::unordered_map<uint64_t, std::string> m_extra;
};
