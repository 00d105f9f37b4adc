// MainV's column widths beyond the report's own: the Pos column fits the
// widest line number shown so far, the File column fits its paths in Full
// Paths (up to half the list), and a width the user dragged stays, from one
// search and one run to the next ([Window] FILE_WIDTH, POS_WIDTH, COUNT_WIDTH).
// UI thread; the rows are looked at as they are shown, a batch at a time.
#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>

#include "window/MainV.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"

namespace {

int Digits(int64_t n) {
    int digits = 1;
    for (uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); v >= 10;
         v /= 10) {
        ++digits;
    }
    return digits + (n < 0 ? 1 : 0);
}

}  // namespace

void MainV::SetUpColumnFit() {
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { MeasureRows(first, last); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { RefitColumns(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { RefitColumns(); });
    QHeaderView* header = m_wndResultsView->horizontalHeader();
    header->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // Only a drag of the user's: the widths set here and by the report
        // come while no button is held on the header.
        if (!m_bHeaderDrag || column < 0 || column >= static_cast<int>(m_userWidths.size())) {
            return;
        }
        m_userWidths[static_cast<size_t>(column)] = size;
    });
}

bool MainV::WatchHeaderDrag(QObject* watched, QEvent* event) {
    if (m_wndResultsView == nullptr ||
        watched != m_wndResultsView->horizontalHeader()->viewport()) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) m_bHeaderDrag = true;
    if (event->type() == QEvent::MouseButtonRelease) m_bHeaderDrag = false;
    return false;
}

void MainV::MeasureRows(int first, int last) {
    bool wider = false;
    for (int row = first; row <= last; ++row) {
        const int digits = Digits(m_model->LineNumber(row));
        if (digits > m_widestPos) {
            m_widestPos = digits;
            wider = true;
        }
        if (!m_bFullPaths) continue;
        // The longest path is measured, not every one: a million rows stay cheap.
        const size_t bytes = m_model->WalkedPath(row).size();
        if (bytes > m_longestPathBytes) {
            m_longestPathBytes = bytes;
            const QString shown =
                m_model->data(m_model->index(row, kFileColumn), Qt::DisplayRole).toString();
            m_widestPath = std::max(m_widestPath, fontMetrics().horizontalAdvance(shown));
            wider = true;
        }
    }
    if (wider) ApplyColumnFit();
}

void MainV::RefitColumns() {
    m_widestPos = 0;
    m_widestPath = 0;
    m_longestPathBytes = 0;
    if (m_model->rowCount() > 0) {
        MeasureRows(0, m_model->rowCount() - 1);
    } else {
        ApplyColumnFit();
    }
}

void MainV::ApplyColumnFit() {
    const QFontMetrics metrics = m_wndResultsView->fontMetrics();
    // The cell's own margins and the header's sort-free padding.
    const int padding = 4 * metrics.averageCharWidth();
    const int pos =
        m_widestPos == 0
            ? 0
            : std::max(metrics.horizontalAdvance(QString(m_widestPos, QLatin1Char('0'))),
                       m_wndResultsView->horizontalHeader()->fontMetrics().horizontalAdvance(
                           QStringLiteral("Pos"))) +
                  padding;
    const int half = m_wndResultsView->viewport()->width() / 2;
    const int file = m_bFullPaths && m_widestPath > 0 ? std::min(m_widestPath + padding, half) : 0;
    m_wndResultsView->SetColumnFit(kFileColumn, file, m_userWidths[0]);
    m_wndResultsView->SetColumnFit(kPosColumn, pos, m_userWidths[1]);
    m_wndResultsView->SetColumnFit(kCountColumn, 0, m_userWidths[2]);
}
