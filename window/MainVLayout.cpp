// MainV's layout buttons after a search: the rows are held as they came, typed,
// so a layout they can make shows them at once (numbered lines make the files
// with their counts, the list of files and the bare lines; counted files make
// the list of files); any other waits for the next search, and the summary
// line says so. During a search a click only changes what the search makes of
// the rows after it.
#include <QRadioButton>

#include "engine/SearchThread.h"
#include "window/MainV.h"
#include "window/ResultsModel.h"
#include "window/WorkerAdapter.h"

namespace {

bool Same(const LayoutFlags& a, const LayoutFlags& b) {
    return a.c == b.c && a.l == b.l && a.h == b.h && a.n == b.n;
}

// The one layout the flags choose; Layout::None for none or several.
Layout OnlyLayout(const LayoutFlags& flags) {
    if (flags.c + flags.l + flags.h + flags.n != 1) return Layout::None;
    if (flags.c != 0) return Layout::C;
    if (flags.l != 0) return Layout::L;
    return flags.h != 0 ? Layout::H : Layout::N;
}

}  // namespace

void MainV::HoldRows() {
    m_shownLayout = Layouts();
    m_bLayoutWaits = false;
    const Layout started = OnlyLayout(m_searchLayout);
    if (m_model->RowsAreLines()) {
        m_heldRows = HeldRows::Lines;
    } else if (Same(m_searchLayout, m_shownLayout) && started == Layout::C) {
        m_heldRows = HeldRows::Counts;
    } else if (Same(m_searchLayout, m_shownLayout) && started == Layout::L) {
        m_heldRows = HeldRows::Files;
    } else {
        m_heldRows = HeldRows::Mixed;
    }
}

void MainV::ApplyLayoutToRows() {
    if (m_heldRows == HeldRows::None || SearchThread::IsRunning()) return;
    SetFlag(OPT_C, m_radC->isChecked() ? 1 : 0);
    SetFlag(OPT_L, m_radL->isChecked() ? 1 : 0);
    SetFlag(OPT_H, m_radH->isChecked() ? 1 : 0);
    SetFlag(OPT_N, m_radN->isChecked() ? 1 : 0);
    const LayoutFlags chosen = Layouts();
    const Layout layout = OnlyLayout(chosen);
    bool can = Same(chosen, m_shownLayout);
    if (!can && layout != Layout::None) {
        switch (m_heldRows) {
            case HeldRows::Lines:
                can = true;
                break;
            case HeldRows::Counts:
                can = layout == Layout::C || layout == Layout::L;
                break;
            case HeldRows::Files:
                can = layout == Layout::L;
                break;
            case HeldRows::None:
            case HeldRows::Mixed:
                break;
        }
    }
    m_bLayoutWaits = !can;
    if (can && !Same(chosen, m_shownLayout)) {
        if (m_heldRows == HeldRows::Lines) {
            m_model->ShowFileRows(layout == Layout::C || layout == Layout::L);
        }
        m_bRowsAreLines = layout == Layout::N;
        ShowResultsView();
        // Copy and Save write the cells shown: they follow the widths.
        m_adapter->SetColumnWidths(chosen.Widths());
        m_shownLayout = chosen;
    }
    ShowSummaryText();
}
