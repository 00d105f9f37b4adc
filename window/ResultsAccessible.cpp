/*
 * Presents the results view to assistive tools as a table whose column numbers skip hidden
 * columns. Requests arrive with presented columns or child numbers, are turned into model columns,
 * and end in one cache that makes a cell or header on first use and gives the same object
 * afterwards. Cells keep their row and model column and ask the view for text, place and state at
 * each call, so they hold no copy of the data. A model change or the table's end empties the cache
 * and deletes the cells, so a cell pointer must not be kept across either.
 */
#include "window/ResultsAccessible.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QWindow>

#include "window/ResultsView.h"

namespace {

// One cell, or (row -1) one column header, of the presented table.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    CellAccessible(ResultsAccessible* table, ResultsView* view, int row, int column)
        : m_table(table), m_view(view), m_row(row), m_column(column) {}

    // A header's row of -1 is below any row count, so headers stay valid in an empty table. The
    // view pointer turns null by itself when the view is destroyed.
    bool isValid() const override {
        return m_view != nullptr && m_view->model() != nullptr &&
               m_row < m_view->model()->rowCount() && m_column < m_view->model()->columnCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_view != nullptr ? m_view->window()->windowHandle() : nullptr;
    }
    // Headers do not offer the cell interface, which is why indexOfChild has to find them by role
    // and pointer.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface && m_row >= 0) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        return nullptr;
    }

    QAccessibleInterface* parent() const override { return m_table; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        // Name and Value give the same text; other kinds of text are empty.
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        if (m_row < 0) {
            return m_view->model()->headerData(m_column, Qt::Horizontal).toString();
        }
        return m_view->model()->index(m_row, m_column).data().toString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return {};
        if (m_row < 0) {
            QHeaderView* header = m_view->horizontalHeader();
            // Section positions are relative to the header's viewport and shift with horizontal
            // scrolling, so the corner is mapped to the screen from that viewport and not from the
            // view's.
            const QRect r(header->sectionViewportPosition(m_column), 0,
                          header->sectionSize(m_column), header->height());
            return QRect(header->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        const QRect r = m_view->visualRect(m_view->model()->index(m_row, m_column));
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return m_row < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.readOnly = true;
        // Headers stop here: the selection, focus and offscreen states below are for data cells.
        if (m_row < 0) return s;
        s.selectable = true;
        s.multiSelectable = true;
        s.focusable = true;
        s.selected = isSelected();
        // The current cell counts as focused only while the view itself has the keyboard focus.
        s.focused = m_view->hasFocus() && m_view->currentIndex().row() == m_row &&
                    m_view->currentIndex().column() == m_column;
        const QRect visible = m_view->viewport()->rect();
        s.offscreen =
            !visible.intersects(m_view->visualRect(m_view->model()->index(m_row, m_column)));
        return s;
    }

    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        if (!isValid() || m_view->isColumnHidden(m_column)) return {};
        // HeaderAt takes a presented column, so m_column would be wrong here. With model columns 1
        // and 2 hidden, model column 3 is asked for as 1.
        return {m_table->HeaderAt(columnIndex())};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    // Counts the shown columns before this one, the reverse of ModelColumn for a shown column.
    int columnIndex() const override {
        int presented = 0;
        for (int c = 0; c < m_column; ++c) {
            if (!m_view->isColumnHidden(c)) ++presented;
        }
        return presented;
    }
    int rowIndex() const override { return m_row; }
    bool isSelected() const override {
        return isValid() && m_view->selectionModel() != nullptr &&
               m_view->selectionModel()->isSelected(m_view->model()->index(m_row, m_column));
    }
    QAccessibleInterface* table() const override { return m_table; }

  private:
    // A plain pointer: the table deletes its cells in its destructor, so they do not outlive it.
    ResultsAccessible* m_table;
    QPointer<ResultsView> m_view;
    int m_row;
    int m_column;
};

// A plain function with the signature Cached expects, so the header need not know the cell class.
// The new object is handed over to QAccessible when Cached registers it.
QAccessibleInterface* MakeCell(ResultsAccessible* table, int row, int column) {
    return new CellAccessible(table, table->View(), row, column);
}

// Adding 1 puts the headers' row -1 at 0, so no key is negative; row 0, column 2 gives 65538. The
// row is widened before the sum to avoid int overflow, and the column must stay below 65536 to
// keep out of the row's bits.
qint64 Key(int row, int column) {
    return (static_cast<qint64>(row) + 1) << 16 | static_cast<qint64>(column);
}

}  // namespace

ResultsAccessible::ResultsAccessible(ResultsView* view)
    : QAccessibleWidget(view, QAccessible::Table) {}

// Must run before the table goes, because the cells point back to it.
ResultsAccessible::~ResultsAccessible() {
    DropCells();
}

ResultsView* ResultsAccessible::View() const {
    return static_cast<ResultsView*>(widget());
}

void* ResultsAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// Headers take the first numbers, then each row takes as many as there are shown columns. With two
// shown, row 3 in the second of them is (3 + 1) * 2 + 1 = 9; row -1 gives the header's own number.
// child() undoes this sum, so the two must change together.
int ResultsAccessible::ChildIndex(const ResultsView* view, int row, int column) {
    if (view == nullptr || view->model() == nullptr || view->isColumnHidden(column)) return -1;
    int presented = 0;
    int before = 0;
    for (int c = 0; c < view->model()->columnCount(); ++c) {
        if (view->isColumnHidden(c)) continue;
        if (c < column) ++before;
        ++presented;
    }
    return (row + 1) * presented + before;
}

// Counts down over the shown columns. With model columns 1 and 2 hidden, presented column 1 passes
// over column 0 and lands on 3.
int ResultsAccessible::ModelColumn(int column) const {
    if (column < 0 || View()->model() == nullptr) return -1;
    for (int c = 0; c < View()->model()->columnCount(); ++c) {
        if (View()->isColumnHidden(c)) continue;
        if (column-- == 0) return c;
    }
    return -1;
}

int ResultsAccessible::columnCount() const {
    if (View()->model() == nullptr) return 0;
    int presented = 0;
    for (int c = 0; c < View()->model()->columnCount(); ++c) {
        if (!View()->isColumnHidden(c)) ++presented;
    }
    return presented;
}

int ResultsAccessible::rowCount() const {
    return View()->model() != nullptr ? View()->model()->rowCount() : 0;
}

// The extra row is the headers', so a table with no rows still has children while a column is
// shown.
int ResultsAccessible::childCount() const {
    return (rowCount() + 1) * columnCount();
}

// Keys use model columns, so hiding another column does not give a cached cell a different key.
// Giving back the same object for the same key is also what lets indexOfChild compare header
// pointers.
QAccessibleInterface* ResultsAccessible::Cached(qint64 key,
                                                QAccessibleInterface* (*make)(ResultsAccessible*,
                                                                              int, int),
                                                int row, int column) const {
    auto it = m_cells.constFind(key);
    if (it != m_cells.constEnd()) return QAccessible::accessibleInterface(*it);
    QAccessibleInterface* iface = make(const_cast<ResultsAccessible*>(this), row, column);
    // From here QAccessible owns the object and the hash holds just its id; DropCells deletes it
    // through that id.
    m_cells.insert(key, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

QAccessibleInterface* ResultsAccessible::cellAt(int row, int column) const {
    const int modelColumn = ModelColumn(column);
    if (row < 0 || row >= rowCount() || modelColumn < 0) return nullptr;
    return Cached(Key(row, modelColumn), MakeCell, row, modelColumn);
}

QAccessibleInterface* ResultsAccessible::HeaderAt(int column) const {
    const int modelColumn = ModelColumn(column);
    if (modelColumn < 0) return nullptr;
    return Cached(Key(-1, modelColumn), MakeCell, -1, modelColumn);
}

QAccessibleInterface* ResultsAccessible::child(int index) const {
    const int columns = columnCount();
    if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
    // Number 9 with two columns is row 9 / 2 - 1 = 3, column 9 % 2 = 1. Numbers 0 and 1 give row
    // -1, the headers.
    const int row = index / columns - 1;
    return row < 0 ? HeaderAt(index % columns) : cellAt(row, index % columns);
}

int ResultsAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr) return -1;
    if (child->role() == QAccessible::ColumnHeader) {
        for (int c = 0; c < columnCount(); ++c) {
            // HeaderAt makes a header that is not cached yet, so this search can fill the cache; a
            // header of another table matches none and gives -1.
            if (HeaderAt(c) == child) return c;
        }
        return -1;
    }
    auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (cell == nullptr || cell->table() != this) return -1;
    return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
}

QAccessibleInterface* ResultsAccessible::childAt(int x, int y) const {
    // The point comes in screen coordinates, while indexAt works in those of the viewport.
    const QPoint local = View()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = View()->indexAt(local);
    if (!index.isValid()) return nullptr;
    const int i = ChildIndex(View(), index.row(), index.column());
    return i < 0 ? nullptr : child(i);
}

QAccessibleInterface* ResultsAccessible::focusChild() const {
    const QModelIndex current = View()->currentIndex();
    if (!current.isValid()) return nullptr;
    const int i = ChildIndex(View(), current.row(), current.column());
    return i < 0 ? nullptr : child(i);
}

QString ResultsAccessible::columnDescription(int column) const {
    const int modelColumn = ModelColumn(column);
    if (modelColumn < 0) return {};
    return View()->model()->headerData(modelColumn, Qt::Horizontal).toString();
}

int ResultsAccessible::selectedRowCount() const {
    return static_cast<int>(View()->SelectedRows().size());
}

// With nothing selected the list is empty without asking the view for its rows.
QList<int> ResultsAccessible::selectedRows() const {
    if (View()->selectionModel() == nullptr || !View()->selectionModel()->hasSelection()) return {};
    return View()->SelectedRows();
}

// Counts whole rows over the shown columns, in step with selectedCells: 3 rows with two columns
// shown make 6.
int ResultsAccessible::selectedCellCount() const {
    return static_cast<int>(selectedRows().size()) * columnCount();
}

QList<QAccessibleInterface*> ResultsAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    for (int row : selectedRows()) {
        for (int c = 0; c < columnCount(); ++c) cells << cellAt(row, c);
    }
    return cells;
}

bool ResultsAccessible::isRowSelected(int row) const {
    return View()->selectionModel() != nullptr && View()->selectionModel()->isRowSelected(row, {});
}

bool ResultsAccessible::selectRow(int row) {
    if (row < 0 || row >= rowCount()) return false;
    View()->selectRow(row);
    return true;
}

bool ResultsAccessible::unselectRow(int row) {
    if (row < 0 || row >= rowCount() || View()->selectionModel() == nullptr) return false;
    // The Rows flag widens the single index to its whole row, so it does not matter whether column
    // 0 is hidden; other selected rows stay selected.
    View()->selectionModel()->select(View()->model()->index(row, 0),
                                     QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

void ResultsAccessible::modelChange(QAccessibleTableModelChangeEvent*) {
    // Rows and columns move under the cells; they are made again as asked.
    DropCells();
}

void ResultsAccessible::DropCells() {
    // The hash is emptied before the first deletion, so a lookup made meanwhile cannot find the id
    // of a cell that is going away.
    const QHash<qint64, QAccessible::Id> cells = std::exchange(m_cells, {});
    for (QAccessible::Id id : cells) QAccessible::deleteAccessibleInterface(id);
}
