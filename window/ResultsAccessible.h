#pragma once
// What a screen reader is told of the report list: a table of the columns it
// shows. A column of width 0 (hidden: the layout leaves it out) is not
// presented, so the C layout reads as File and Count, not as five columns with
// three empty cells in every row. Children are the column headers, then the
// cells row by row; cells are made as they are asked for and dropped when the
// rows or columns change.
//
// ResultsView sends its focus and selection events with these child numbers
// (ChildIndex). UI thread only; InstallFieldAccessibility installs the factory.
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

class ResultsView;

class ResultsAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit ResultsAccessible(ResultsView* view);
    ~ResultsAccessible() override;

    // The child number of the cell at `row`, model column `column`; -1 when
    // the column is not presented.
    static int ChildIndex(const ResultsView* view, int row, int column);

    void* interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::Role role() const override { return QAccessible::Table; }
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int columnCount() const override;
    int rowCount() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedCellCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // The header of presented column `column`.
    QAccessibleInterface* HeaderAt(int column) const;
    ResultsView* View() const;

  private:
    // Model column of presented column `column`, -1 past the last.
    int ModelColumn(int column) const;
    QAccessibleInterface* Cached(qint64 key,
                                 QAccessibleInterface* (*make)(ResultsAccessible*, int, int),
                                 int row, int column) const;
    void DropCells();

    mutable QHash<qint64, QAccessible::Id> m_cells;
};
