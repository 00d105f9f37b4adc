/*
 * Keeps a report's rows in compact form and answers a Qt view's questions about them. AddFile and
 * StageRow append to parallel stores (runs, line offsets, places, packed texts, snips) that are
 * looked up by stored row, and Publish then announces the new rows to the views. Reads go the
 * other way: Held maps a shown row to a stored one, its run gives the file and count, and its line
 * and text are decoded on demand. Decoding updates a mutable cache and a run hint even in const
 * calls, so reads from two threads would race.
 */
#include "window/ResultsModel.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

// The length is passed along, so a zero byte inside a line does not end the text early.
QString Show(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// WalkedPath returns a reference, so it needs a string that outlives the call when the row is out
// of range.
const std::string kNoPath;

// Writes a length seven bits at a time, low bits first, with the top bit set on each byte but the
// last. Lengths below 128 take one byte; 300 is 44 + 2 * 128 and becomes 0xAC 0x02.
void PutLength(std::string& out, size_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Reads back what PutLength wrote and leaves p on the byte after it, so calls in a row read
// successive lengths. Nothing checks for the end of the data: p must stand at the start of a
// length.
size_t TakeLength(const char*& p) {
    size_t v = 0;
    for (int shift = 0;; shift += 7) {
        // Plain char may be signed. Without the cast a byte with its top bit set would be
        // negative, and the test below would take it for the last one.
        const auto byte = static_cast<unsigned char>(*p++);
        v |= static_cast<size_t>(byte & 0x7f) << shift;
        if (byte < 0x80) return v;
    }
}

}  // namespace

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

// Staged rows are left out of the count until Publish, which keeps views from asking for rows they
// were not told about. A valid parent is a cell, and a table's cells have no children.
int ResultsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_byFile ? static_cast<int>(m_fileRows.size()) : m_published;
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int32_t row = index.row();
    const int32_t column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            if (column == kFile) return Show(ShownFile(m_files[RunOf(Held(row)).file]));
            return Show(ShownCell(row, column));
        case Qt::TextAlignmentRole:
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ToolTipRole:
            if (column == kFile) return Show(FullPath(row));
            return {};
        case SortRole: {
            if (column == kPos && HasLine(row)) return qlonglong{LineOf(row)};
            if (column == kCount) return qlonglong{Count(row)};
            return Show(Cell(row, column));
        }
        // Answers for the row's Line cell whichever column was asked, and hands over the bytes
        // undecoded, so that byte offsets into them hold.
        case LineBytesRole: {
            const std::string shown = ShownCell(row, kLine);
            return QByteArray(shown.data(), static_cast<qsizetype>(shown.size()));
        }
        case LineCutRole: {
            // Snips are looked up by stored row, so a row number of the by-file list would find
            // the snip of an unrelated row.
            const Snip* snip = m_byFile ? nullptr : SnipOf(row);
            return snip != nullptr && snip->more;
        }
        case PathRole:
            return Show(FullPath(row));
        case LineRole:
            return qlonglong{LineNumber(row)};
        case Qt::CheckStateRole:
            if (!m_checkable || column != m_checkColumn || m_byFile) return {};
            return IsChecked(row) ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (m_checkable && !m_byFile && index.isValid() && index.column() == m_checkColumn) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

bool ResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The marks belong to stored rows, so they cannot be changed through the by-file list, whose
    // row numbers mean something else.
    if (role != Qt::CheckStateRole || !m_checkable || m_checksHeld || m_byFile ||
        !index.isValid() || index.row() >= rowCount()) {
        return false;
    }
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

// The field changes before the signals go out, because a view may read the check state back at
// once. Both columns are announced: the old one has to drop its boxes and the new one to gain
// them.
void ResultsModel::SetCheckColumn(int32_t column) {
    if (column == m_checkColumn) return;
    const int32_t was = m_checkColumn;
    m_checkColumn = column;
    if (!m_checkable || rowCount() == 0) return;
    for (int32_t c : {was, column}) emit dataChanged(index(0, c), index(rowCount() - 1, c));
}

// The marks themselves are not touched, so boxes turned off and on again come back as the user
// left them.
void ResultsModel::SetCheckable(bool on) {
    if (on == m_checkable) return;
    m_checkable = on;
    if (rowCount() > 0) {
        emit dataChanged(index(0, m_checkColumn), index(rowCount() - 1, m_checkColumn));
    }
}

// m_unchecked reaches only as far as the highest row ever cleared; a row beyond its end, or a
// negative one, counts as checked.
bool ResultsModel::IsChecked(int32_t row) const {
    return row < 0 || static_cast<size_t>(row) >= m_unchecked.size() ||
           m_unchecked[static_cast<size_t>(row)] == 0;
}

void ResultsModel::SetChecked(int32_t row, bool checked) {
    if (m_checksHeld || row < 0 || row >= m_stored || IsChecked(row) == checked) return;
    // Only a clearing gets here with a row past the end, since such a row already reads as
    // checked. Clearing row 7 first makes eight bytes, with rows 0 to 6 left at 0, checked.
    if (static_cast<size_t>(row) >= m_unchecked.size()) m_unchecked.resize(row + size_t{1}, 0);
    m_unchecked[static_cast<size_t>(row)] = checked ? 0 : 1;
    const QModelIndex at = index(row, m_checkColumn);
    emit dataChanged(at, at, {Qt::CheckStateRole});
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(m_titles.size())) {
        return {};
    }
    if (role == Qt::DisplayRole) return m_titles[static_cast<size_t>(section)];
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

bool ResultsModel::RemoveColumn(int32_t column) {
    Publish();
    if (column < 0 || column >= static_cast<int32_t>(m_titles.size())) return false;
    beginRemoveColumns({}, column, column);
    m_titles.erase(m_titles.begin() + column);
    endRemoveColumns();
    return true;
}

int32_t ResultsModel::InsertColumn(int32_t index, const QString& title) {
    Publish();
    const auto count = static_cast<int32_t>(m_titles.size());
    // A negative index appends too; the return value tells the caller where the title went.
    if (index < 0 || index > count) index = count;
    beginInsertColumns({}, index, index);
    m_titles.insert(m_titles.begin() + index, title);
    endInsertColumns();
    return index;
}

// Drops the rows, files and check marks but keeps the titles, the path display and the check box
// settings. Indexes from AddFile and references from WalkedPath end here.
void ResultsModel::Clear() {
    beginResetModel();
    std::vector<uint8_t>().swap(m_unchecked);
    // Swapped out rather than cleared: a search of a million rows must not
    // keep its memory for the next, small one.
    std::vector<Run>().swap(m_runs);
    std::vector<std::vector<uint32_t>>().swap(m_lineOffsets);
    std::vector<std::vector<PackedPlace>>().swap(m_places);
    std::vector<Group>().swap(m_groups);
    std::deque<File>().swap(m_files);
    std::vector<std::string>().swap(m_text);
    std::string().swap(m_prevText);
    std::string().swap(m_cacheText);
    std::vector<uint32_t>().swap(m_cacheEnds);
    // Without this, group 0 of the next search could match the cached group and row count and show
    // the old search's text.
    m_cacheGroup = SIZE_MAX;
    m_runHint = 0;
    std::vector<Snip>().swap(m_snips);
    std::vector<FileRow>().swap(m_fileRows);
    m_byFile = false;
    m_stored = 0;
    m_published = 0;
    m_dirtyFirst = m_dirtyLast = -1;
    endResetModel();
}

// Files are only appended until Clear, so an index stays good while rows are staged. The deque
// does not move its elements when it grows at the end, so references to earlier files hold as
// well.
uint32_t ResultsModel::AddFile(std::string_view name, std::string_view path) {
    m_files.push_back({std::string(name), std::string(path)});
    return static_cast<uint32_t>(m_files.size() - 1);
}

// Adds one entry to each per-row store, and a new run only when the row does not continue the last
// one. A full list or an unknown file is refused before anything is stored, so the stores stay in
// step.
int32_t ResultsModel::StageRow(uint32_t file, int64_t line, int64_t count, std::string_view text,
                               const LineSnip& snip, const LineFacts& facts) {
    if (m_stored == std::numeric_limits<int32_t>::max() || file >= m_files.size()) return -1;
    const int32_t index = m_stored;
    bool joins = !m_runs.empty();
    if (joins) {
        const Run& last = m_runs.back();
        // The count of the row staged last, worked out from its run: with first 10 and count 1,
        // row 12 has count 3, so row 13 can join only with count 4.
        const int64_t lastCount = last.count + (index - 1 - last.first);
        // Differences taken unsigned: 64-bit extremes must not overflow.
        const uint64_t above = static_cast<uint64_t>(line) - static_cast<uint64_t>(last.line);
        // The line is compared with the run's base, not with the row before, because the stored
        // offset is an unsigned 32-bit distance from that base. Rows with and without a line never
        // share a run, which lets one look at the run's line tell for all its rows.
        joins = last.file == file && lastCount != std::numeric_limits<int64_t>::max() &&
                count == lastCount + 1 && (line == kNoLine) == (last.line == kNoLine) &&
                (line == kNoLine ||
                 (line >= last.line && above <= std::numeric_limits<uint32_t>::max()));
    }
    if (!joins) m_runs.push_back({index, file, line, count});
    // Offsets and places get a new chunk together, so one test serves both and the same row index
    // finds its entry in either. Reserving the full chunk keeps the later appends from copying it.
    if (m_lineOffsets.empty() || m_lineOffsets.back().size() == kRowChunk) {
        m_lineOffsets.emplace_back();
        m_lineOffsets.back().reserve(kRowChunk);
        m_places.emplace_back();
        m_places.back().reserve(kRowChunk);
    }
    m_places.back().push_back(
        {facts.at, facts.hash, static_cast<uint32_t>(std::min<uint64_t>(facts.bytes, UINT32_MAX))});
    const int64_t base = m_runs.back().line;
    m_lineOffsets.back().push_back(
        line == kNoLine
            ? 0
            : static_cast<uint32_t>(static_cast<uint64_t>(line) - static_cast<uint64_t>(base)));
    // A row without a line still stores an empty text, because LineText finds a text by counting
    // rows from the start of its group.
    StoreText(index, line != kNoLine ? text : std::string_view());
    if (line != kNoLine && !snip.Empty()) {
        m_snips.push_back({index, snip.more, snip.at, std::string(snip.text)});
    }
    // The count goes up only once the row is complete. StoreText and the snip above take the index
    // as a value, not from m_stored.
    return m_stored++;
}

// Packs a text as three lengths (shared prefix, shared suffix, middle) followed by the middle's
// bytes. After "foo(bar);" the text "foo(bazz);" shares 6 bytes in front and 2 at the end, so it
// is stored as 6, 2, 2 and "zz", five bytes in all. Rows must come in index order, since each text
// builds on m_prevText. The first of a group shares nothing, so a group can be decoded without the
// one before it.
void ResultsModel::StoreText(int32_t index, std::string_view text) {
    const auto at = static_cast<size_t>(index);
    const bool first = (at & (kGroupRows - 1)) == 0;
    size_t prefix = 0;
    size_t suffix = 0;
    if (!first) {
        const std::string_view prev = m_prevText;
        const size_t most = std::min(prev.size(), text.size());
        while (prefix < most && prev[prefix] == text[prefix]) ++prefix;
        // The bound keeps prefix and suffix from overlapping. From "aa" to "aaa" the prefix takes
        // 2 bytes and leaves none for a suffix; counting 2 again would make the middle's length 3
        // - 2 - 2 wrap around.
        while (suffix < most - prefix &&
               prev[prev.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
            ++suffix;
        }
    }
    const std::string_view middle = text.substr(prefix, text.size() - prefix - suffix);
    m_encoded.clear();
    PutLength(m_encoded, prefix);
    PutLength(m_encoded, suffix);
    PutLength(m_encoded, middle.size());
    m_encoded.append(middle);
    // What the last chunk can take without reallocating; appends stay within it, so a full chunk
    // is not copied just to grow.
    auto room = [this] {
        return m_text.empty() ? 0 : m_text.back().capacity() - m_text.back().size();
    };
    if (first) {
        if (room() < m_encoded.size()) {
            m_text.emplace_back();
            // A text larger than a whole chunk gets a chunk of its own size.
            m_text.back().reserve(std::max(kTextChunk, m_encoded.size()));
        }
        m_groups.push_back({static_cast<uint32_t>(m_text.size() - 1),
                            static_cast<uint32_t>(m_text.back().size())});
    } else if (room() < m_encoded.size()) {
        // The group moves whole to a new chunk: it is decoded from one place.
        Group& group = m_groups.back();
        std::string& old = m_text.back();
        const size_t bytes = old.size() - group.offset;
        std::string chunk;
        chunk.reserve(std::max(kTextChunk, bytes + m_encoded.size()));
        chunk.append(old, group.offset, bytes);
        // The moved bytes are cut from the old chunk, where only earlier groups remain. Those keep
        // their offsets, so the last group's entry is the only one to correct.
        old.resize(group.offset);
        m_text.push_back(std::move(chunk));
        group = {static_cast<uint32_t>(m_text.size() - 1), 0};
    }
    m_text.back().append(m_encoded);
    m_prevText.assign(text);
}

// Decodes the whole group that holds the row, as each text needs the one before it, and keeps the
// result for neighbouring rows. The index must be a stored row. With 70 rows stored, row 66 is in
// group 2, which starts at row 64 and holds 6 rows so far.
std::string_view ResultsModel::LineText(int32_t index) const {
    const auto at = static_cast<size_t>(index);
    const size_t group = at >> kGroupBits;
    const size_t first = group << kGroupBits;
    const size_t rows = std::min(kGroupRows, static_cast<size_t>(m_stored) - first);
    // The row count is part of the key because the last group still grows: a copy decoded when it
    // held 5 rows lacks the sixth.
    if (m_cacheGroup != group || m_cacheRows != rows) {
        m_cacheGroup = group;
        m_cacheRows = rows;
        m_cacheText.clear();
        m_cacheEnds.clear();
        const Group& g = m_groups[group];
        const char* p = m_text[g.chunk].data() + g.offset;
        size_t prevStart = 0;
        size_t prevLength = 0;
        for (size_t k = 0; k < rows; ++k) {
            const size_t prefix = TakeLength(p);
            const size_t suffix = TakeLength(p);
            const size_t middle = TakeLength(p);
            const size_t start = m_cacheText.size();
            // Room first: the prefix and suffix come from the text itself.
            m_cacheText.reserve(start + prefix + middle + suffix);
            m_cacheText.append(m_cacheText.data() + prevStart, prefix);
            m_cacheText.append(p, middle);
            m_cacheText.append(m_cacheText.data() + prevStart + prevLength - suffix, suffix);
            // The lengths have moved p themselves; this steps over the middle's bytes to the next
            // row's lengths.
            p += middle;
            m_cacheEnds.push_back(static_cast<uint32_t>(m_cacheText.size()));
            prevStart = start;
            prevLength = m_cacheText.size() - start;
        }
    }
    const size_t k = at - first;
    const size_t start = k == 0 ? 0 : m_cacheEnds[k - 1];
    return std::string_view(m_cacheText).substr(start, m_cacheEnds[k] - start);
}

// Tries the run found last and the one after it, which answers rows read in order without a
// search, then falls back to a binary search. The hint is checked before use, so a stale one costs
// only time.
size_t ResultsModel::RunIndex(int32_t index) const {
    const auto contains = [&](size_t r) {
        return m_runs[r].first <= index && (r + 1 == m_runs.size() || index < m_runs[r + 1].first);
    };
    if (m_runHint < m_runs.size() && contains(m_runHint)) return m_runHint;
    if (m_runHint + 1 < m_runs.size() && contains(m_runHint + 1)) return ++m_runHint;
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                     [](int32_t row, const Run& run) { return row < run.first; });
    // The search finds the first run that starts after the row, so the one before it holds the
    // row. With runs starting at 0, 40 and 41, row 40 gives run 1. The first run starts at row 0,
    // so a stored row cannot lead to -1.
    m_runHint = static_cast<size_t>(it - m_runs.begin()) - 1;
    return m_runHint;
}

const ResultsModel::Run& ResultsModel::RunOf(int32_t index) const {
    return m_runs[RunIndex(index)];
}

int64_t ResultsModel::LineOf(int32_t index) const {
    const Run& run = RunOf(index);
    if (run.line == kNoLine) return kNoLine;
    const auto at = static_cast<size_t>(index);
    return run.line + m_lineOffsets[at >> kRowChunkBits][at & (kRowChunk - 1)];
}

int64_t ResultsModel::CountOf(int32_t index) const {
    const Run& run = RunOf(index);
    return run.count + (index - run.first);
}

// Counts are implied by a run's first count, so changing one row means splitting its run in up to
// three. If rows 0 to 9 count from 1, setting row 4 to 50 leaves runs at row 0 with count 1, row 4
// with 50 and row 5 with 6.
void ResultsModel::SetCount(int32_t rowIndex, int64_t count) {
    if (rowIndex < 0 || rowIndex >= StoredRows()) return;
    if (CountOf(rowIndex) != count) {
        // The row becomes a run of its own, between what comes before and
        // after it in its run; all keep the base their line offsets are from.
        const size_t r = RunIndex(rowIndex);
        const Run run = m_runs[r];
        const int32_t end = r + 1 < m_runs.size() ? m_runs[r + 1].first : m_stored;
        if (run.first == rowIndex && end == rowIndex + 1) {
            // A row of its own already, as a file's row in the C and L layouts.
            m_runs[r].count = count;
            return SetCountDirty(rowIndex);
        }
        std::vector<Run> parts;
        if (run.first < rowIndex) parts.push_back(run);
        parts.push_back({rowIndex, run.file, run.line, count});
        if (rowIndex + 1 < end) {
            parts.push_back(
                {rowIndex + 1, run.file, run.line, run.count + (rowIndex + 1 - run.first)});
        }
        m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(r));
        m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(r), parts.begin(), parts.end());
        m_runHint = r;
    }
    SetCountDirty(rowIndex);
}

// Staged rows need no mark, since views first read them after they are inserted. The marks form
// one span, so unchanged rows between two changed ones are announced too.
void ResultsModel::SetCountDirty(int32_t rowIndex) {
    if (rowIndex < m_published) {
        if (m_dirtyFirst < 0 || rowIndex < m_dirtyFirst) m_dirtyFirst = rowIndex;
        if (rowIndex > m_dirtyLast) m_dirtyLast = rowIndex;
    }
}

void ResultsModel::Publish() {
    // Changed counts go out before the insertion, while the row numbers the views know are still
    // the published ones.
    if (m_dirtyFirst >= 0) {
        const int lastColumn = std::max(0, columnCount() - 1);
        emit dataChanged(index(m_dirtyFirst, 0), index(m_dirtyLast, lastColumn), {Qt::DisplayRole});
        m_dirtyFirst = m_dirtyLast = -1;
    }
    const int32_t stored = StoredRows();
    if (stored > m_published) {
        // rowCount answers with m_published, so it must change between the begin and end calls.
        // With 100 rows published and 250 stored, rows 100 to 249 are announced.
        beginInsertRows({}, m_published, stored - 1);
        m_published = stored;
        endInsertRows();
    }
}

int32_t ResultsModel::Held(int32_t row) const {
    return m_byFile ? m_fileRows[static_cast<size_t>(row)].first : row;
}

// The bound is m_stored rather than m_published, so staged rows can be read through Cell and the
// like.
bool ResultsModel::InRange(int32_t row) const {
    return row >= 0 && (m_byFile ? static_cast<size_t>(row) < m_fileRows.size() : row < m_stored);
}

std::string ResultsModel::Cell(int32_t rowIndex, int32_t subItem) const {
    if (!InRange(rowIndex) || subItem < 0 || subItem >= kSubItems) return {};
    if (!m_byFile) return HeldCell(rowIndex, subItem);
    // A file's row stands for many lines, so its Pos and Line cells are empty.
    switch (subItem) {
        case kFile:
            return HeldCell(Held(rowIndex), kFile);
        case kCount:
            return std::to_string(Count(rowIndex));
        default:
            return {};
    }
}

std::string ResultsModel::HeldCell(int32_t rowIndex, int32_t subItem) const {
    switch (subItem) {
        case kFile:
            return m_files[RunOf(rowIndex).file].name;
        case kPos: {
            const int64_t line = LineOf(rowIndex);
            return line != kNoLine ? std::to_string(line) : std::string();
        }
        case kCount:
            return std::to_string(CountOf(rowIndex));
        case kLine:
            return std::string(LineText(rowIndex));
        default:
            return {};
    }
}

// The binary search relies on StageRow adding snips in row order. The first test spares it for
// rows past the last snip.
const ResultsModel::Snip* ResultsModel::SnipOf(int32_t index) const {
    if (m_snips.empty() || m_snips.back().row < index) return nullptr;
    const auto it = std::lower_bound(m_snips.begin(), m_snips.end(), index,
                                     [](const Snip& s, int32_t r) { return s.row < r; });
    return it == m_snips.end() || it->row != index ? nullptr : &*it;
}

std::string ResultsModel::ShownCell(int32_t rowIndex, int32_t subItem) const {
    const Snip* it = subItem == kLine && !m_byFile ? SnipOf(rowIndex) : nullptr;
    if (it == nullptr) return Cell(rowIndex, subItem);
    static constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…" in UTF-8
    std::string shown;
    shown.reserve(it->text.size() + 2 * kCut.size());
    // A snip that starts past the line's first byte was cut in front; one with more after it was
    // cut at the end. Either, both or neither mark may appear.
    if (it->at > 0) shown += kCut;
    shown += it->text;
    if (it->more) shown += kCut;
    return shown;
}

const std::string& ResultsModel::WalkedPath(int32_t row) const {
    if (!InRange(row)) return kNoPath;
    return m_files[RunOf(Held(row)).file].path;
}

std::string ResultsModel::FullPath(int32_t row) const {
    if (!InRange(row)) return {};
    const File& file = m_files[RunOf(Held(row)).file];
    const std::string& walked = file.path.empty() ? file.name : file.path;
    if (walked.empty() || walked.front() == '/') return walked;
    // The walk never changes the working directory, so a relative spec was
    // taken from this one.
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    // Without a working directory the path is returned as walked, still relative.
    if (error) return walked;
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + walked;
}

ResultsModel::Place ResultsModel::LinePlace(int32_t row) const {
    if (!HasLine(row)) return {};
    const auto at = static_cast<size_t>(Held(row));
    const PackedPlace& p = m_places[at >> kRowChunkBits][at & (kRowChunk - 1)];
    return {p.at, p.hash, p.bytes};
}

int64_t ResultsModel::LineNumber(int32_t row) const {
    if (!HasLine(row)) return 1;
    const int64_t line = LineOf(row);
    return line > 0 ? line : 1;
}

bool ResultsModel::HasLine(int32_t row) const {
    return !m_byFile && InRange(row) && LineOf(row) != kNoLine;
}

int64_t ResultsModel::Count(int32_t row) const {
    if (!InRange(row)) return 0;
    return m_byFile ? m_fileRows[static_cast<size_t>(row)].count : CountOf(row);
}

// One look per run is enough, because StageRow never mixes rows with and without a line in a run.
bool ResultsModel::RowsAreLines() const {
    return std::all_of(m_runs.begin(), m_runs.end(),
                       [](const Run& run) { return run.line != kNoLine; });
}

void ResultsModel::ShowFileRows(bool on) {
    // Staged rows are published before the switch, and even when the mode stays the same.
    Publish();
    if (on == m_byFile) return;
    beginResetModel();
    std::vector<FileRow>().swap(m_fileRows);
    m_byFile = on;
    if (on) {
        // A file's rows are consecutive, its counts going up by one: its
        // last row's count is the file's.
        for (size_t r = 0; r < m_runs.size(); ++r) {
            const Run& run = m_runs[r];
            const int32_t end = r + 1 < m_runs.size() ? m_runs[r + 1].first : m_stored;
            const int64_t last = run.count + (end - 1 - run.first);
            // SetCount can split a file's rows into several runs. They stay next to each other, so
            // each later run only replaces the count and the file keeps one row.
            if (r > 0 && m_runs[r - 1].file == run.file) {
                m_fileRows.back().count = last;
            } else {
                m_fileRows.push_back({run.first, last});
            }
        }
    }
    endResetModel();
}

std::string ResultsModel::ShownFile(const File& file) const {
    if (!m_fullPaths || file.path.empty()) return file.name;
    std::string_view path = file.path;
    // A path equal to the prefix is left whole, as the cell would otherwise be empty. With prefix
    // "src/", "src/a/b.c" shows as "a/b.c", while "lib/x.c" stays as it is.
    if (!m_pathPrefix.empty() && path.size() > m_pathPrefix.size() &&
        path.substr(0, m_pathPrefix.size()) == m_pathPrefix) {
        path.remove_prefix(m_pathPrefix.size());
    }
    return std::string(path);
}

void ResultsModel::SetFullPaths(bool on, std::string prefix) {
    if (on == m_fullPaths && prefix == m_pathPrefix) return;
    m_fullPaths = on;
    m_pathPrefix = std::move(prefix);
    if (rowCount() > 0) emit dataChanged(index(0, kFile), index(rowCount() - 1, kFile));
}
