// MainV's other ways through the rows: View > "Group by File" shows numbered
// lines under their files in a tree (Left and Right fold and unfold a file,
// '*' unfolds everything below the current row); F4 and Shift+F4 open the next
// and the previous row in the editor; View > "Preview" shows the lines around
// the selected row's hit below the list (MainVPreview.cpp).
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QShortcut>
#include <QTreeView>

#include <algorithm>
#include <functional>

#include "window/GroupedResults.h"
#include "window/HitDelegate.h"
#include "window/MainV.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"

using tx::ui::CCmdUI;

namespace {

constexpr int kUnfoldedLines = 10000;

// The tree of files and their lines; Enter opens a row, as in the flat list.
class GroupedView : public QTreeView {
  public:
    using QTreeView::QTreeView;
    std::function<void(const QModelIndex&)> onOpen;
    std::function<void()> onCopy;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            event->modifiers() == Qt::NoModifier) {
            if (currentIndex().isValid() && onOpen) onOpen(currentIndex());
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Copy) && onCopy) {
            onCopy();
            event->accept();
            return;
        }
        QTreeView::keyPressEvent(event);
    }
};

}  // namespace

void MainV::CreateGroupedView() {
    m_grouped = new GroupedResults(m_model, this);
    auto* tree = new GroupedView(this);
    m_wndGroupedView = tree;
    tree->setObjectName(QStringLiteral("GroupedResults"));
    tree->setAccessibleName(QStringLiteral("Results by File"));
    tree->setModel(m_grouped);
    tree->setUniformRowHeights(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setAllColumnsShowFocus(true);
    tree->setWordWrap(false);
    tree->header()->setStretchLastSection(true);
    tree->header()->setSectionsMovable(false);
    tree->setColumnWidth(GroupedResults::kWhere, 150);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_groupedHits = new HitDelegate(tree);
    tree->setItemDelegateForColumn(GroupedResults::kText, m_groupedHits);
    tree->hide();
    // A file's lines show as they come, unfolded, until the tree holds
    // kUnfoldedLines: files after that come folded. The tree lays out every
    // unfolded line again when rows arrive under one, so 500,000 unfolded lines
    // stalled the window for 150 ms at a time; folded, a file costs one row.
    connect(m_grouped, &QAbstractItemModel::rowsInserted, tree,
            [this, tree](const QModelIndex& parent, int first, int last) {
                if (parent.isValid()) return;
                const bool unfold = m_model->rowCount() < kUnfoldedLines;
                for (int row = first; row <= last; ++row) {
                    tree->setFirstColumnSpanned(row, {}, true);
                    if (unfold) tree->expand(tree->model()->index(row, 0));
                }
            });
    tree->onOpen = [this](const QModelIndex& index) { OpenRow(m_grouped->SourceRow(index)); };
    tree->onCopy = [this] { CopyRows(SelectedSourceRows()); };
    connect(tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // A file row unfolds or folds on a double click; a line opens.
        if (!m_grouped->IsFile(index)) OpenRow(m_grouped->SourceRow(index));
    });
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& at) {
        QModelIndex index = tree->indexAt(at);
        if (!index.isValid()) index = tree->currentIndex();
        if (!index.isValid()) return;
        const QPoint global =
            tree->viewport()->mapToGlobal(at.isNull() ? tree->visualRect(index).bottomLeft() : at);
        ShowRowMenu(m_grouped->SourceRow(index), global);
    });
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { SchedulePreview(); });
    connect(m_wndResultsView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { SchedulePreview(); });

    // F4 and Shift+F4: the next and the previous row, opened as Enter does.
    auto* next = new QShortcut(QKeySequence(Qt::Key_F4), this);
    next->setContext(Qt::WindowShortcut);
    connect(next, &QShortcut::activated, this, [this] { OpenNextRow(1); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F4), this);
    previous->setContext(Qt::WindowShortcut);
    connect(previous, &QShortcut::activated, this, [this] { OpenNextRow(-1); });
}

bool MainV::GroupedShown() const {
    return m_bGroupByFile && m_bRowsAreLines;
}

void MainV::ShowResultsView() {
    const bool grouped = GroupedShown();
    QAbstractItemView* shown = grouped ? static_cast<QAbstractItemView*>(m_wndGroupedView)
                                       : static_cast<QAbstractItemView*>(m_wndResultsView);
    QAbstractItemView* hidden = grouped ? static_cast<QAbstractItemView*>(m_wndResultsView)
                                        : static_cast<QAbstractItemView*>(m_wndGroupedView);
    const bool hadFocus = hidden->hasFocus();
    // The current row of the view going away.
    const QModelIndex current = hidden->currentIndex();
    const int row =
        grouped ? (current.isValid() ? current.row() : -1) : m_grouped->SourceRow(current);
    m_grouped->SetActive(grouped);
    hidden->hide();
    shown->show();
    if (row >= 0) SelectSourceRow(row);
    if (hadFocus) shown->setFocus();
    setTabOrder(m_wndExcludeCombo, shown);
    // Both stand in one place; a form not yet shown is laid out when it is.
    if (isVisible()) LayOut();
}

int MainV::CurrentSourceRow() const {
    if (GroupedShown()) return m_grouped->SourceRow(m_wndGroupedView->currentIndex());
    const QModelIndex current = m_wndResultsView->currentIndex();
    return current.isValid() ? current.row() : -1;
}

QList<int> MainV::SelectedSourceRows() const {
    if (!GroupedShown()) return m_wndResultsView->SelectedRows();
    QList<int> rows;
    for (const QModelIndex& index : m_wndGroupedView->selectionModel()->selectedRows()) {
        if (m_grouped->IsFile(index)) {
            // A file stands for all its lines.
            for (int i = 0; i < m_grouped->rowCount(index); ++i) {
                rows << m_grouped->SourceRow(m_grouped->index(i, 0, index));
            }
        } else {
            rows << m_grouped->SourceRow(index);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty() && CurrentSourceRow() >= 0) rows << CurrentSourceRow();
    return rows;
}

void MainV::SelectSourceRow(int row) {
    // Through the selection model, not the view: the view reads the modifiers
    // held (Shift of Shift+F4) and would select the range up to the row.
    const auto only = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    if (GroupedShown()) {
        const QModelIndex index = m_grouped->FromSourceRow(row);
        if (!index.isValid()) return;
        m_wndGroupedView->expand(index.parent());
        m_wndGroupedView->selectionModel()->setCurrentIndex(index, only);
        m_wndGroupedView->scrollTo(index);
    } else {
        const QModelIndex index = m_model->index(row, 0);
        m_wndResultsView->selectionModel()->setCurrentIndex(index, only);
        m_wndResultsView->scrollTo(index);
    }
}

void MainV::OpenNextRow(int step) {
    const int rows = m_model->rowCount();
    if (rows == 0) return;
    int row = CurrentSourceRow();
    // From a file row of the tree, F4 takes its first line.
    const bool onFile = GroupedShown() && m_grouped->IsFile(m_wndGroupedView->currentIndex());
    if (row < 0) {
        row = step > 0 ? 0 : rows - 1;
    } else if (!(onFile && step > 0)) {
        // Round the list, as the peers' next and previous result go.
        row = (row + step + rows) % rows;
    }
    SelectSourceRow(row);
    OpenRow(row);
}

void MainV::OnGroupByFile() {
    m_bGroupByFile = !m_bGroupByFile;
    ShowResultsView();
}

void MainV::OnUpdateGroupByFile(CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
    pCmdUI->SetCheck(m_bGroupByFile ? 1 : 0);
}
