/*
 * Presents the flat rows of a results model as a two-level tree by keeping just a list of runs,
 * each with a first source row and a count. Text, paths and check marks stay in the source and are
 * fetched on demand, so every lookup first turns a tree index into a source row. While active, the
 * source's signals drive the runs: inserted rows extend or add runs through Append, while
 * removals, resets and layout changes go through Rebuild. The runs stay in ascending source order
 * without gaps, which the binary search in GroupOf relies on.
 */
#include "window/GroupedResults.h"

#include <algorithm>

#include "window/ResultsModel.h"

namespace {

// Internal ids: 0 for a file row, the file's number + 1 for its lines.
constexpr quintptr kFileRow = 0;

}  // namespace

// Starts inactive and empty: nothing is connected until SetActive(true). The source is borrowed,
// not owned, and must outlive its use here.
GroupedResults::GroupedResults(ResultsModel* source, QObject* parent)
    : QAbstractItemModel(parent), m_source(source) {}

// A repeated call with the same state returns early, so the signals are never connected twice and
// an up-to-date tree is not rebuilt. Turning it off swaps the vector out rather than clearing it,
// which also gives back its memory.
void GroupedResults::SetActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    if (!active) {
        beginResetModel();
        std::vector<Group>().swap(m_groups);
        endResetModel();
        return;
    }
    ResultsModel* source = m_source;
    m_connections << connect(
        source, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex&, int first, int last) { Append(first, last); });
    m_connections << connect(source, &QAbstractItemModel::rowsRemoved, this, [this] { Rebuild(); });
    m_connections << connect(source, &QAbstractItemModel::modelReset, this, [this] { Rebuild(); });
    m_connections << connect(source, &QAbstractItemModel::dataChanged, this,
                             [this](const QModelIndex& from, const QModelIndex& to) {
                                 // Source rows can change before any run is recorded, and then
                                 // there is no index to announce.
                                 if (m_groups.empty()) return;
                                 const int a = GroupOf(from.row());
                                 const int b = GroupOf(to.row());
                                 if (a < 0 || b < 0) return;
                                 // A file row's check state is worked out from its lines, so a
                                 // change in a line also makes its file row stale.
                                 emit dataChanged(index(a, 0), index(b, kText));
                                 // A line's check box, and its file's with it.
                                 if (a == b) {
                                     emit dataChanged(FromSourceRow(from.row()),
                                                      FromSourceRow(to.row()));
                                 }
                             });
    m_connections << connect(source, &QAbstractItemModel::layoutChanged, this,
                             [this] { Rebuild(); });
    // Rows that arrived while inactive were not tracked, so the runs are built from the source's
    // present content.
    Rebuild();
}

// The reset leaves an empty tree, then Append announces the present rows as one ordinary
// insertion. Views lose their expansion and selection here.
void GroupedResults::Rebuild() {
    beginResetModel();
    // Swapped out: a search of many files must not keep its groups' room.
    std::vector<Group>().swap(m_groups);
    endResetModel();
    if (m_source->rowCount() > 0) Append(0, m_source->rowCount() - 1);
}

// Takes source rows first to last, inclusive, which must follow directly on the rows already
// grouped. Example: with one run {0,3} for A, rows 3 to 7 arrive as A A B B C. The run grows to
// {0,5}, then {5,2} and {7,1} are added as top-level rows 1 and 2.
void GroupedResults::Append(int first, int last) {
    if (first > last) return;
    // Rows of the file last shown go under it; the rest start files of
    // their own, announced as one range.
    int row = first;
    if (!m_groups.empty()) {
        Group& tail = m_groups.back();
        const std::string& path = m_source->WalkedPath(tail.first);
        int end = row;
        while (end <= last && m_source->WalkedPath(end) == path) ++end;
        if (end > row) {
            const int at = static_cast<int>(m_groups.size()) - 1;
            // The insertion must be announced before the count changes, because rowCount reads
            // that count and views expect the old value until the insertion is under way.
            beginInsertRows(index(at, 0), tail.count, tail.count + (end - row) - 1);
            tail.count += end - row;
            endInsertRows();
            // The file row's text includes its count and its check state covers the new lines, so
            // it has to be redrawn.
            emit dataChanged(index(at, 0), index(at, kText));
            row = end;
        }
    }
    if (row > last) return;
    std::vector<Group> added;
    while (row <= last) {
        const std::string& path = m_source->WalkedPath(row);
        // Starting one past the row guarantees that a run has at least one line.
        int end = row + 1;
        while (end <= last && m_source->WalkedPath(end) == path) ++end;
        added.push_back({row, end - row});
        row = end;
    }
    const int at = static_cast<int>(m_groups.size());
    beginInsertRows({}, at, at + static_cast<int>(added.size()) - 1);
    m_groups.insert(m_groups.end(), added.begin(), added.end());
    endInsertRows();
}

// Finds the first run that starts after the row and steps back one. With runs {0,5}, {5,2}, {7,1},
// row 6 stops at the third and yields run 1. Row 8 steps back to the third, lies past its end and
// gives -1.
int GroupedResults::GroupOf(int sourceRow) const {
    auto it = std::upper_bound(m_groups.begin(), m_groups.end(), sourceRow,
                               [](int r, const Group& g) { return r < g.first; });
    if (it == m_groups.begin()) return -1;
    --it;
    if (sourceRow >= it->first + it->count) return -1;
    return static_cast<int>(it - m_groups.begin());
}

QModelIndex GroupedResults::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column > kText) return {};
    if (!parent.isValid()) {
        if (row >= static_cast<int>(m_groups.size())) return {};
        return createIndex(row, column, kFileRow);
    }
    if (parent.internalId() != kFileRow) return {};
    const size_t group = static_cast<size_t>(parent.row());
    if (group >= m_groups.size() || row >= m_groups[group].count) return {};
    // The run number is stored plus one so that lines of the first file get id 1 and cannot be
    // mistaken for a file row, whose id is 0. parent() subtracts it again.
    return createIndex(row, column, static_cast<quintptr>(group + 1));
}

QModelIndex GroupedResults::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kFileRow) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, kFileRow);
}

int GroupedResults::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(m_groups.size());
    // Only column 0 of a file row has children, as Qt's tree models do by convention. Lines have
    // none.
    if (parent.internalId() != kFileRow || parent.column() != 0) return 0;
    const size_t group = static_cast<size_t>(parent.row());
    return group < m_groups.size() ? m_groups[group].count : 0;
}

int GroupedResults::columnCount(const QModelIndex&) const {
    return 2;
}

bool GroupedResults::IsFile(const QModelIndex& index) const {
    return index.isValid() && index.internalId() == kFileRow;
}

int GroupedResults::SourceRow(const QModelIndex& index) const {
    if (!index.isValid()) return -1;
    if (IsFile(index)) {
        const size_t group = static_cast<size_t>(index.row());
        return group < m_groups.size() ? m_groups[group].first : -1;
    }
    const size_t group = static_cast<size_t>(index.internalId() - 1);
    if (group >= m_groups.size()) return -1;
    return m_groups[group].first + index.row();
}

// The inverse of SourceRow for lines: row 6 in run {5,2} becomes child 1 of that file. A row
// outside every run gives an invalid index.
QModelIndex GroupedResults::FromSourceRow(int row) const {
    const int group = GroupOf(row);
    if (group < 0) return {};
    return index(row - m_groups[static_cast<size_t>(group)].first, 0, index(group, 0));
}

QVariant GroupedResults::data(const QModelIndex& index, int role) const {
    const int row = SourceRow(index);
    // The runs can briefly outlast the source's rows, until its signal has been handled, so the
    // row is checked against the source too.
    if (row < 0 || row >= m_source->rowCount()) return {};
    if (IsFile(index)) {
        if (index.column() != kWhere) return {};
        const int count = m_groups[static_cast<size_t>(index.row())].count;
        switch (role) {
            case Qt::DisplayRole:
                return m_source->data(m_source->index(row, ResultsModel::kFile), Qt::DisplayRole)
                           .toString() +
                       QStringLiteral(" (%1)").arg(count);
            case Qt::ToolTipRole:
            case ResultsModel::PathRole:
                return m_source->data(m_source->index(row, ResultsModel::kFile),
                                      ResultsModel::PathRole);
            case Qt::CheckStateRole: {
                if (!m_source->Checkable()) return {};
                int checked = 0;
                // Counts afresh on each request, at a cost that grows with the file's lines. Two
                // of three checked gives partially checked. As a run is never empty, the first
                // test cannot match on zero lines.
                for (int k = 0; k < count; ++k) checked += m_source->IsChecked(row + k) ? 1 : 0;
                return checked == count ? Qt::Checked
                       : checked == 0   ? Qt::Unchecked
                                        : Qt::PartiallyChecked;
            }
            default:
                return {};
        }
    }
    if (role == Qt::CheckStateRole) {
        if (!m_source->Checkable() || index.column() != kWhere) return {};
        return m_source->IsChecked(row) ? Qt::Checked : Qt::Unchecked;
    }
    // The two tree columns map to the source's position and line columns. Custom roles pass
    // through as well, which lets HitDelegate read a line's bytes from either model.
    const int column = index.column() == kWhere ? ResultsModel::kPos : ResultsModel::kLine;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == ResultsModel::PathRole ||
        role == ResultsModel::LineRole || role == ResultsModel::LineBytesRole ||
        role == ResultsModel::LineCutRole) {
        if (role == Qt::ToolTipRole) return {};
        return m_source->data(m_source->index(row, column), role);
    }
    return {};
}

Qt::ItemFlags GroupedResults::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    if (m_source->Checkable() && index.isValid() && index.column() == kWhere) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

// Emits nothing itself: the dataChanged handler set up in SetActive relays the source's own signal
// to the views. A partially checked value counts as on.
bool GroupedResults::setData(const QModelIndex& index, const QVariant& value, int role) {
    const int row = SourceRow(index);
    if (role != Qt::CheckStateRole || !m_source->Checkable() || row < 0) return false;
    const bool on = value.toInt() != Qt::Unchecked;
    // A file's box checks or clears every line under it.
    const int count = IsFile(index) ? m_groups[static_cast<size_t>(index.row())].count : 1;
    for (int k = 0; k < count; ++k) m_source->SetChecked(row + k, on);
    return true;
}

QVariant GroupedResults::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == kWhere) return QStringLiteral("File / Pos");
    if (section == kText) return QStringLiteral("Line");
    return {};
}
