#include "window/ResultsModel.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

QString Show(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

const std::string kNoPath;

}  // namespace

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_published;
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_published) return {};
    const int32_t row = index.row();
    const int32_t column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            if (column == kFile) return Show(ShownFile(m_files[RowAt(row).file]));
            return Show(ShownCell(row, column));
        case Qt::TextAlignmentRole:
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ToolTipRole:
            if (column == kFile) return Show(FullPath(row));
            return {};
        case SortRole: {
            const Row& r = RowAt(row);
            if (column == kPos && r.line != kNoLine) return qlonglong{r.line};
            if (column == kCount) return qlonglong{r.count};
            return Show(Cell(row, column));
        }
        case PathRole:
            return Show(FullPath(row));
        case LineRole:
            return qlonglong{LineNumber(row)};
        default:
            return {};
    }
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
    if (index < 0 || index > count) index = count;
    beginInsertColumns({}, index, index);
    m_titles.insert(m_titles.begin() + index, title);
    endInsertColumns();
    return index;
}

void ResultsModel::Clear() {
    beginResetModel();
    // Swapped out rather than cleared: a search of a million rows must not
    // keep its memory for the next, small one.
    std::vector<std::vector<Row>>().swap(m_rows);
    std::deque<File>().swap(m_files);
    std::vector<std::string>().swap(m_text);
    std::vector<Snip>().swap(m_snips);
    m_stored = 0;
    m_published = 0;
    m_dirtyFirst = m_dirtyLast = -1;
    endResetModel();
}

uint32_t ResultsModel::AddFile(std::string_view name, std::string_view path) {
    m_files.push_back({std::string(name), std::string(path)});
    return static_cast<uint32_t>(m_files.size() - 1);
}

int32_t ResultsModel::StageRow(uint32_t file, int64_t line, int64_t count, std::string_view text,
                               const LineSnip& snip) {
    if (m_stored == std::numeric_limits<int32_t>::max() || file >= m_files.size()) return -1;
    if (m_rows.empty() || m_rows.back().size() == kRowChunk) {
        m_rows.emplace_back();
        m_rows.back().reserve(kRowChunk);
    }
    Row row;
    row.line = line;
    row.count = count;
    row.file = file;
    if (line != kNoLine) StoreLine(row, text);
    m_rows.back().push_back(row);
    if (line != kNoLine && !snip.Empty()) {
        m_snips.push_back({m_stored, snip.more, snip.at, std::string(snip.text)});
    }
    return m_stored++;
}

void ResultsModel::StoreLine(Row& row, std::string_view text) {
    if (text.empty()) return;
    const size_t length = std::min<size_t>(text.size(), std::numeric_limits<uint32_t>::max());
    if (m_text.empty() || m_text.back().capacity() - m_text.back().size() < length) {
        m_text.emplace_back();
        m_text.back().reserve(std::max(kTextChunk, length));
    }
    std::string& chunk = m_text.back();
    row.textChunk = static_cast<uint32_t>(m_text.size() - 1);
    row.textOffset = static_cast<uint32_t>(chunk.size());
    row.textLength = static_cast<uint32_t>(length);
    chunk.append(text.substr(0, length));
}

std::string_view ResultsModel::LineText(const Row& row) const {
    if (row.textLength == 0) return {};
    return std::string_view(m_text[row.textChunk]).substr(row.textOffset, row.textLength);
}

void ResultsModel::SetCount(int32_t rowIndex, int64_t count) {
    if (rowIndex < 0 || rowIndex >= StoredRows()) return;
    RowAt(rowIndex).count = count;
    if (rowIndex < m_published) {
        if (m_dirtyFirst < 0 || rowIndex < m_dirtyFirst) m_dirtyFirst = rowIndex;
        if (rowIndex > m_dirtyLast) m_dirtyLast = rowIndex;
    }
}

void ResultsModel::Publish() {
    if (m_dirtyFirst >= 0) {
        const int lastColumn = std::max(0, columnCount() - 1);
        emit dataChanged(index(m_dirtyFirst, 0), index(m_dirtyLast, lastColumn), {Qt::DisplayRole});
        m_dirtyFirst = m_dirtyLast = -1;
    }
    const int32_t stored = StoredRows();
    if (stored > m_published) {
        beginInsertRows({}, m_published, stored - 1);
        m_published = stored;
        endInsertRows();
    }
}

std::string ResultsModel::Cell(int32_t rowIndex, int32_t subItem) const {
    if (rowIndex < 0 || rowIndex >= StoredRows() || subItem < 0 || subItem >= kSubItems) return {};
    const Row& row = RowAt(rowIndex);
    switch (subItem) {
        case kFile:
            return m_files[row.file].name;
        case kPos:
            return row.line != kNoLine ? std::to_string(row.line) : std::string();
        case kCount:
            return std::to_string(row.count);
        case kLine:
            return std::string(LineText(row));
        default:
            return {};
    }
}

std::string ResultsModel::ShownCell(int32_t rowIndex, int32_t subItem) const {
    if (subItem != kLine || m_snips.empty() || m_snips.back().row < rowIndex) {
        return Cell(rowIndex, subItem);
    }
    const auto it = std::lower_bound(m_snips.begin(), m_snips.end(), rowIndex,
                                     [](const Snip& s, int32_t r) { return s.row < r; });
    if (it == m_snips.end() || it->row != rowIndex) return Cell(rowIndex, subItem);
    static constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…" in UTF-8
    std::string shown;
    shown.reserve(it->text.size() + 2 * kCut.size());
    if (it->at > 0) shown += kCut;
    shown += it->text;
    if (it->more) shown += kCut;
    return shown;
}

const std::string& ResultsModel::WalkedPath(int32_t row) const {
    if (row < 0 || row >= StoredRows()) return kNoPath;
    return m_files[RowAt(row).file].path;
}

std::string ResultsModel::FullPath(int32_t row) const {
    if (row < 0 || row >= StoredRows()) return {};
    const File& file = m_files[RowAt(row).file];
    const std::string& walked = file.path.empty() ? file.name : file.path;
    if (walked.empty() || walked.front() == '/') return walked;
    // The walk never changes the working directory, so a relative spec was
    // taken from this one.
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    if (error) return walked;
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + walked;
}

int64_t ResultsModel::LineNumber(int32_t row) const {
    if (row < 0 || row >= StoredRows()) return 1;
    const Row& r = RowAt(row);
    return r.line > 0 ? r.line : 1;
}

int64_t ResultsModel::Count(int32_t row) const {
    if (row < 0 || row >= StoredRows()) return 0;
    return RowAt(row).count;
}

std::string ResultsModel::ShownFile(const File& file) const {
    if (!m_fullPaths || file.path.empty()) return file.name;
    std::string_view path = file.path;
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
    if (m_published > 0) emit dataChanged(index(0, kFile), index(m_published - 1, kFile));
}
