#include "window/ResultsModel.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

// The decimal text a number prints as: an optional minus, no leading zeros,
// no spaces. Only such text is kept as a number, so it prints back byte for
// byte.
bool ParseCanonical(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    const char* digits = *first == '-' ? first + 1 : first;
    if (digits == last || *digits < '0' || *digits > '9') return false;
    if (*digits == '0' && (digits + 1 != last || digits != first)) return false;
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last;
}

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
            return Show(Cell(row, column));
        case Qt::TextAlignmentRole:
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ToolTipRole:
            if (column == kFile) return Show(FullPath(row));
            return {};
        case SortRole: {
            const Row& r = RowAt(row);
            if (column == kPos && (r.flags & kPosNumber) != 0) return qlonglong{r.pos};
            if (column == kCount && (r.flags & kCountNumber) != 0) return qlonglong{r.count};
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
    m_stored = 0;
    m_extra.clear();
    m_published = 0;
    m_dirtyFirst = m_dirtyLast = -1;
    endResetModel();
}

uint32_t ResultsModel::InternFile(std::string_view name, std::string_view path) {
    if (m_files.empty() || m_files.back().path != path || m_files.back().name != name) {
        m_files.push_back({std::string(name), std::string(path)});
    }
    return static_cast<uint32_t>(m_files.size() - 1);
}

int32_t ResultsModel::StageRow(std::string_view text, std::string_view path) {
    if (m_stored == std::numeric_limits<int32_t>::max()) return -1;
    if (m_rows.empty() || m_rows.back().size() == kRowChunk) {
        m_rows.emplace_back();
        m_rows.back().reserve(kRowChunk);
    }
    Row row;
    row.file = InternFile(text, path);
    m_rows.back().push_back(row);
    return m_stored++;
}

void ResultsModel::StoreLine(Row& row, std::string_view text) {
    const size_t length = std::min<size_t>(text.size(), std::numeric_limits<uint32_t>::max());
    if (m_text.empty() || m_text.back().capacity() - m_text.back().size() < length) {
        m_text.emplace_back();
        m_text.back().reserve(std::max(kTextChunk, length));
    }
    std::string& chunk = m_text.back();
    row.lineChunk = static_cast<uint32_t>(m_text.size() - 1);
    row.lineOffset = static_cast<uint32_t>(chunk.size());
    row.lineLength = static_cast<uint32_t>(length);
    chunk.append(text.substr(0, length));
}

void ResultsModel::SetCell(int32_t rowIndex, int32_t subItem, std::string_view text) {
    if (rowIndex < 0 || rowIndex >= StoredRows() || subItem < 0 || subItem >= kSubItems) return;
    Row& row = RowAt(rowIndex);
    const uint64_t key = ExtraKey(rowIndex, subItem);
    bool extra = false;
    switch (subItem) {
        case kFile: {
            // A new entry, not InternFile: the pool is shared by later rows.
            std::string path = m_files[row.file].path;
            m_files.push_back({std::string(text), std::move(path)});
            row.file = static_cast<uint32_t>(m_files.size() - 1);
            break;
        }
        case kPos:
        case kCount: {
            const uint8_t flag = subItem == kPos ? kPosNumber : kCountNumber;
            int64_t& number = subItem == kPos ? row.pos : row.count;
            if (ParseCanonical(text, number)) {
                row.flags |= flag;
            } else {
                row.flags &= static_cast<uint8_t>(~flag);
                extra = !text.empty();
            }
            break;
        }
        case kLine:
            StoreLine(row, text);
            break;
        default:
            extra = !text.empty();
            break;
    }
    if (extra) {
        m_extra[key].assign(text);
        row.flags |= kExtraText;
    } else if ((row.flags & kExtraText) != 0 && subItem != kFile && subItem != kLine) {
        m_extra.erase(key);
    }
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
    auto extra = [&]() -> std::string {
        if ((row.flags & kExtraText) == 0) return {};
        auto it = m_extra.find(ExtraKey(rowIndex, subItem));
        return it == m_extra.end() ? std::string() : it->second;
    };
    switch (subItem) {
        case kFile:
            return m_files[row.file].name;
        case kPos:
            return (row.flags & kPosNumber) != 0 ? std::to_string(row.pos) : extra();
        case kCount:
            return (row.flags & kCountNumber) != 0 ? std::to_string(row.count) : extra();
        case kLine:
            if (row.lineLength == 0) return {};
            return m_text[row.lineChunk].substr(row.lineOffset, row.lineLength);
        default:
            return extra();
    }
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
    return (r.flags & kPosNumber) != 0 && r.pos > 0 ? r.pos : 1;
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
