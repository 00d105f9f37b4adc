#include "window/ResultsView.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <vector>

#include "window/HitDelegate.h"
#include "window/ResultsAccessible.h"

ResultsView::ResultsView(QWidget* parent) : QTableView(parent) {
    // -1 means no width was set, and Apply then leaves the column alone; 0 is a real setting that
    // hides it.
    m_base.fill(-1);
    // Tab moves on to the next control instead of from cell to cell.
    setTabKeyNavigation(false);
    m_hits = new HitDelegate(this);
    setItemDelegateForColumn(kLineColumn, m_hits);
}

void ResultsView::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    m_base.fill(-1);
    if (model == nullptr) return;
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_rowsBeforeReset = this->model()->rowCount(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { RenewRowHeader(); });
    // Columns come and go with each initial update; the widths set for the
    // others move with them.
    connect(model, &QAbstractItemModel::columnsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                const int n = last - first + 1;
                for (int c = static_cast<int>(m_base.size()) - 1; c >= first; --c) {
                    m_base[static_cast<size_t>(c)] =
                        c - n >= first ? m_base[static_cast<size_t>(c - n)] : -1;
                }
            });
    connect(model, &QAbstractItemModel::columnsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                const int n = last - first + 1;
                for (int c = first; c < static_cast<int>(m_base.size()); ++c) {
                    const int from = c + n;
                    m_base[static_cast<size_t>(c)] = from < static_cast<int>(m_base.size())
                                                         ? m_base[static_cast<size_t>(from)]
                                                         : -1;
                }
            });
}

void ResultsView::RenewRowHeader() {
    // The row header keeps an entry for every row it had, and a reset keeps
    // their room: after a search of millions of rows, tens of megabytes. A
    // fresh header of the same kind holds none.
    if (m_rowsBeforeReset < kRenewHeaderRows) return;
    QHeaderView* old = verticalHeader();
    auto* fresh = new QHeaderView(Qt::Vertical, this);
    fresh->setVisible(!old->isHidden());
    fresh->setMinimumSectionSize(old->minimumSectionSize());
    fresh->setDefaultSectionSize(old->defaultSectionSize());
    fresh->setSectionResizeMode(QHeaderView::Fixed);
    setVerticalHeader(fresh);
}

void ResultsView::SetColumnWidth(int column, int width) {
    if (column < 0 || model() == nullptr || column >= model()->columnCount()) return;
    width = std::max(0, width);
    if (static_cast<size_t>(column) < m_base.size()) m_base[static_cast<size_t>(column)] = width;
    Apply(column);
    // Columns beyond m_base have no remembered width and Apply ignores them, so theirs is set
    // directly.
    if (static_cast<size_t>(column) >= m_base.size()) setColumnWidth(column, width);
}

// Can be called before the column has a base width or the view a model: the values are kept, and
// take effect at the first Apply that finds both.
void ResultsView::SetColumnFit(int column, int floor, int fixed) {
    if (column < 0 || static_cast<size_t>(column) >= m_base.size()) return;
    m_floor[static_cast<size_t>(column)] = std::max(0, floor);
    m_fixed[static_cast<size_t>(column)] = std::max(0, fixed);
    Apply(column);
}

// Gives the width that was asked for, without the floor, fixed or extra width that Apply may have
// put in its place. A column with none set answers with its actual width.
int ResultsView::BaseColumnWidth(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= m_base.size()) return columnWidth(column);
    const int base = m_base[static_cast<size_t>(column)];
    return base < 0 ? columnWidth(column) : base;
}

void ResultsView::SetExtraWidth(int extra) {
    extra = std::max(0, extra);
    if (extra == m_extra) return;
    m_extra = extra;
    Apply(kLineColumn);
}

// Works only from recorded values, never from the present width, so calling it repeatedly does not
// add up the extra width.
void ResultsView::Apply(int column) {
    if (model() == nullptr || column >= model()->columnCount()) return;
    if (static_cast<size_t>(column) >= m_base.size()) return;
    const int base = m_base[static_cast<size_t>(column)];
    if (base < 0) return;
    // A column without a title is not presented: it holds nothing to read.
    const bool hide = base == 0 || model()->headerData(column, Qt::Horizontal).toString().isEmpty();
    if (hide != isColumnHidden(column)) {
        setColumnHidden(column, hide);
        // The presented table changes shape.
        if (QAccessible::isActive()) {
            QAccessibleTableModelChangeEvent event(this,
                                                   QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&event);
        }
    }
    // A hidden column is not resized; its width is worked out when a later call shows it again.
    if (hide) return;
    const auto c = static_cast<size_t>(column);
    int width = base;
    if (column == kLineColumn) {
        // The Line column takes the extra width and ignores floor and fixed. In the others a fixed
        // width wins outright, and a floor only raises: base 60 with floor 80 gives 80, with fixed
        // 100 gives 100.
        width = base + m_extra;
    } else if (m_fixed[c] > 0) {
        width = m_fixed[c];
    } else {
        width = std::max(base, m_floor[c]);
    }
    if (columnWidth(column) != width) setColumnWidth(column, width);
}

void ResultsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        const int child = ResultsAccessible::ChildIndex(this, current.row(), current.column());
        if (child >= 0) {
            QAccessibleEvent event(this, QAccessible::Focus);
            event.setChild(child);
            QAccessible::updateAccessibility(&event);
        }
    }
    // Calls past QTableView on purpose of numbering: its own version would send a second focus
    // event with its own child index.
    QAbstractItemView::currentChanged(current, previous);
}

void ResultsView::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    // One event each for the first cell taken in and let go, as the table
    // does: Ctrl+A over a million rows must not send millions.
    if (QAccessible::isActive()) {
        auto tell = [this](const QItemSelection& selection, QAccessible::Event kind) {
            if (selection.isEmpty()) return;
            const QItemSelectionRange& range = selection.first();
            // A hidden column is not presented, so the event names the first visible one; a range
            // with none visible sends nothing.
            int column = range.left();
            while (column <= range.right() && isColumnHidden(column)) ++column;
            if (column > range.right()) return;
            QAccessibleEvent event(this, kind);
            event.setChild(ResultsAccessible::ChildIndex(this, range.top(), column));
            QAccessible::updateAccessibility(&event);
        };
        tell(selected, QAccessible::SelectionAdd);
        tell(deselected, QAccessible::SelectionRemove);
    }
    // Skips QTableView's version, which would send its own selection events on top of these.
    QAbstractItemView::selectionChanged(selected, deselected);
}

// Returns rows in ascending order, each once, even if only some of a row's cells are selected.
// With nothing selected, the current row stands in.
QList<int> ResultsView::SelectedRows() const {
    QList<int> rows;
    if (selectionModel() != nullptr) {
        // By ranges, not by index: Ctrl+A over a million rows selects five
        // million cells.
        std::vector<std::pair<int, int>> ranges;
        for (const QItemSelectionRange& range : selectionModel()->selection()) {
            ranges.emplace_back(range.top(), range.bottom());
        }
        std::sort(ranges.begin(), ranges.end());
        // The first row not yet listed. Ranges 2 to 5 and 4 to 8 give 2 to 5, then 6 to 8.
        int next = 0;
        for (const auto& [top, bottom] : ranges) {
            for (int row = std::max(top, next); row <= bottom; ++row) rows << row;
            // The maximum matters for a nested range: after 2 to 9, a range 3 to 4 must not pull
            // next back from 10.
            next = std::max(next, bottom + 1);
        }
    }
    if (rows.isEmpty() && currentIndex().isValid()) rows << currentIndex().row();
    return rows;
}

void ResultsView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (currentIndex().isValid()) emit openRequested(currentIndex().row());
        // Accepted even without a current row, so the key does not travel on to the parent widget.
        event->accept();
        return;
    }
    // Caught before the base class, whose own handling would copy just the current cell.
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ResultsView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // Looked up after the base class has run, so the row is right for the model as its handlers
    // left it. A double click below the last row finds no index.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) emit openRequested(index.row());
}

void ResultsView::contextMenuEvent(QContextMenuEvent* event) {
    QModelIndex index = indexAt(event->pos());
    // A menu key has no meaningful mouse position, so the current cell decides the row.
    if (event->reason() == QContextMenuEvent::Keyboard) index = currentIndex();
    if (!index.isValid()) return;
    // A click inside a selection keeps it, so the menu can act on many rows; a row not wholly
    // selected becomes the selection.
    if (selectionModel() != nullptr && !selectionModel()->isRowSelected(index.row(), {})) {
        selectRow(index.row());
    }
    // From the keyboard the menu opens at the cell's lower left corner. visualRect is in viewport
    // coordinates, hence the mapping through viewport().
    const QPoint global = event->reason() == QContextMenuEvent::Keyboard
                              ? viewport()->mapToGlobal(visualRect(index).bottomLeft())
                              : event->globalPos();
    emit contextMenuRequested(index.row(), global);
}
