// MainV's summary line: what the last search found, said beside its elapsed
// time once it ends. The counts are taken on the search's workers, in the
// sink's one-at-a-time calls, and cross to the UI thread as one copy.
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

#include "engine/SearchThread.h"
#include "platform/NamedObjects.h"
#include "window/ComboText.h"
#include "window/DialogUnits.h"
#include "window/MainV.h"
#include "window/WorkerAdapter.h"

namespace {

constexpr int kReleaseDelayMs = 500;

}  // namespace

void MainV::BeginFile(const FileRef&) {
    ++m_counts.searched;
}

void MainV::EndFile(const FileRef& file, int64_t count) {
    if (count <= 0) return;
    RememberFileKey(file);
    ++m_counts.matched;
    m_counts.lines += static_cast<uint64_t>(count);
}

void MainV::RunningOn(int32_t running, int32_t asked, int32_t error) {
    // The summary line says it once the search ends.
    m_counts.threads = running;
    m_counts.threadsAsked = asked;
    FormState::RunningOn(running, asked, error);
}

void MainV::Ignored(std::string_view, uint64_t count, const std::vector<LeftOut>&) {
    m_counts.ignored += count;
}

void MainV::EndSearch() {
    SearchCounts counts = m_counts;
    counts.skipped = m_skipped.Total();
    // Asked before the job resets the event: set now means this search was
    // cancelled, from here or from another copy.
    counts.cancelled = tx::os::PollNamedEvent(kCancelSearchName);
    FormState::EndSearch();
    // Queued to the form: dropped unseen if the form is gone by then.
    QMetaObject::invokeMethod(
        this, [this, counts] { ShowSummary(counts); }, Qt::QueuedConnection);
}

void MainV::CreateSummary() {
    m_wndSummary = new QLabel(this);
    m_wndSummary->setObjectName(QStringLiteral("Summary"));
    m_wndSummary->setTextFormat(Qt::RichText);
    m_wndSummary->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_wndSummary->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
    m_wndSummary->setOpenExternalLinks(false);
    m_wndSummary->hide();
    connect(m_wndSummary, &QLabel::linkActivated, this, [this] { OnSkippedFiles(); });
}

void MainV::ShowSummary(const SearchCounts& counts) {
    // The workers free their buffers as they end, just after this.
    QTimer::singleShot(kReleaseDelayMs, this, [] { WorkerAdapter::ReleaseFreedMemory(); });
    m_lastCounts = counts;
    HoldRows();
    ShowSummaryText();
}

void MainV::ShowSummaryText() {
    SummaryInput input;
    input.counts = m_lastCounts;
    input.pattern = m_strSearchedPattern;
    input.directory =
        m_strSearchedDir.empty() ? ComboText::Bytes(QDir::currentPath()) : m_strSearchedDir;
    input.filesOnly = m_shownLayout.l != 0 && m_shownLayout.c == 0;
    std::string skipped;
    std::string summary = SummaryText(input, &skipped);
    if (m_bLayoutWaits) summary += "; the layout applies to the next search";
    const QString text = ComboText::FromBytes(summary);
    QString shown = text.toHtmlEscaped();
    if (!skipped.empty()) {
        const QString part = ComboText::FromBytes(skipped);
        shown.replace(part, QStringLiteral("<a href=\"skipped\">%1</a>").arg(part));
    }
    m_wndSummary->setText(shown);
    // Screen readers get the plain sentence.
    m_wndSummary->setAccessibleName(text);
    m_wndSummary->show();
    PlaceSummary();
}

void MainV::HideSummary() {
    m_wndSummary->hide();
    m_wndSummary->clear();
    m_wndSummary->setAccessibleName(QString());
}

void MainV::PlaceSummary() {
    if (m_wndSummary == nullptr || m_wndSummary->isHidden()) return;
    const QRect status = m_wndStatusText->geometry();
    const QString text = m_wndStatusText->text();
    const int gap = DialogUnits::ForFont(font()).X(6);
    const int left =
        text.isEmpty() ? 0 : m_wndStatusText->fontMetrics().horizontalAdvance(text) + gap;
    const QRect place(status.left() + left, status.top(),
                      std::max(0, m_wndProgressBar->geometry().left() - gap - status.left() - left),
                      status.height());
    if (m_wndSummary->geometry() != place) m_wndSummary->setGeometry(place);
}

bool MainV::event(QEvent* event) {
    // A new status text asks its parent to lay it out again: the summary
    // follows the end of the text.
    if (event->type() == QEvent::LayoutRequest) PlaceSummary();
    return QWidget::event(event);
}
