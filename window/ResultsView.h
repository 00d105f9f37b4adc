#pragma once
// The report list's view: a QTableView over ResultsModel that
// - takes column widths as the report sets them (SetColumnWidth) and gives
//   the Line column whatever width the list has beyond the form's template
//   (SetExtraWidth), so widening the window widens the lines;
// - hides a column of width 0, so neither the header nor a screen reader
//   presents it (columnWidth still reads 0);
// - leaves the table on Tab, and says when a row is to be opened (double
//   click, Enter or Return) or a context menu is asked for one.
// Highlighting of the search string in the Line cells is its delegate's
// (HitDelegate), painted for the visible rows only.
//
// UI thread only.
#include <QTableView>

#include <array>
#include <cstdint>

#include "report/Layout.h"

class HitDelegate;

class ResultsView : public QTableView {
    Q_OBJECT
  public:
    explicit ResultsView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The width the report gives `column`; the Line column shows it plus the
    // extra width while it is not 0.
    void SetColumnWidth(int column, int width);
    int BaseColumnWidth(int column) const;
    // What the window adds to the report's widths, for a shown column other
    // than Line: at least `floor` (it fits what it holds), or exactly `fixed`
    // when that is above 0 (the user dragged it).
    void SetColumnFit(int column, int floor, int fixed);
    void SetExtraWidth(int extra);

    // Rows of the current selection, ascending; the current row when none is
    // selected.
    QList<int> SelectedRows() const;

    HitDelegate* Hits() const { return m_hits; }

  signals:
    void openRequested(int row);
    // Ctrl+C (the platform's copy key).
    void copyRequested();
    void contextMenuRequested(int row, QPoint globalPos);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // As the table's, but with the child numbers of the presented columns.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void Apply(int column);
    // After a reset of many rows: a row header that holds none of them.
    void RenewRowHeader();
    static constexpr int kRenewHeaderRows = 1 << 16;
    int m_rowsBeforeReset = 0;

    static constexpr int kLineColumn = kLine;
    std::array<int, 8> m_base{};
    std::array<int, 8> m_floor{};
    std::array<int, 8> m_fixed{};
    int m_extra = 0;
    HitDelegate* m_hits = nullptr;
};
