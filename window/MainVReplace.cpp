// MainV's Edit menu: Replace shows the "Replace With" field and check boxes on
// the rows of lines; Replace Checked rewrites the checked lines' files on a
// thread of its own (rewrite/Rewriter.h), with the progress bar and Cancel,
// and says what it did in the summary line and Skipped Files; Undo Replace
// puts the files of the last replace back.
//
// A replace holds "SEARCH_RUNNING" while it runs, so that no search starts
// meanwhile, here or in another copy, and Cancel Search (or another copy's
// Cancel) stops it between files. The store of originals takes a lock of its
// own: one replace or undo at a time for the user.
#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/RegexMatcher.h"
#include "engine/SearchThread.h"
#include "platform/MessageBox.h"
#include "rewrite/Rewriter.h"
#include "window/ComboText.h"
#include "window/GroupedResults.h"
#include "window/MainV.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"

using tx::ui::CCmdUI;
namespace rw = tx::rewrite;

// Carries a replace or an undo from the command to the summary line, split between the UI thread
// and one job thread. OnReplaceChecked starts a plan, PlanSlice builds it over turns of the event
// loop, and AskAndReplace gets the user's consent and opens the store before StartReplaceJob;
// OnUndoReplace needs no plan and goes there directly. A timer runs PollReplaceJob until the job
// clears "running", and FinishReplaceJob joins the thread before it reads the results.
// ReplaceState is what both threads share: atomics for progress and cancel, a mutex for the undo's
// question, and other fields the UI thread leaves alone while the job uses them.
struct MainV::ReplaceState {
    // The size and time of each file with rows when the search read it, by
    // its walked path: written by the search's workers (one call at a time),
    // read here only once no search runs.
    std::unordered_map<std::string, rw::FileKey> keys;

    // The job under way, if any.
    std::thread thread;
    // Set before the thread starts and cleared as its last act, so false tells the UI thread that
    // the result is complete.
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::atomic<size_t> done{0};
    std::atomic<size_t> total{0};
    // Picks the job StartReplaceJob runs and which of the two results FinishReplaceJob reads, so
    // it has to be set before the one and kept until the other.
    bool undo = false;
    // Held for the whole job; resetting it is what lets a search start again.
    std::unique_ptr<tx::os::NamedMutex> searchRunning;
    // The job's thread works on the store, the replacer and the plans through references, so none
    // of them may be reset or changed until that thread is joined.
    std::unique_ptr<rw::ReplaceStore> store;
    std::unique_ptr<rw::Replacer> replacer;
    std::vector<rw::FilePlan> plans;
    // The plan of a Replace Checked being made, a slice of rows a turn of
    // the event loop: the next row, the row count it began with, and the
    // occurrences so far.
    bool planning = false;
    // The planning fields are plain values because only the UI thread touches them.
    int32_t planRow = 0;
    int32_t planRows = 0;
    uint64_t occurrences = 0;
    // Written by the job's thread and read only after the join; the same goes for undoResult.
    rw::ReplaceRun result;
    rw::UndoRun undoResult;
    QTimer* timer = nullptr;

    // A question the undo's thread waits on: answered by the UI thread, or
    // given up by a cancel.
    std::mutex askMutex;
    std::condition_variable askCv;
    // Below zero while no answer has come, 0 for no and 1 for yes; guarded by askMutex once the
    // thread runs.
    int answer = -1;
};

namespace {

// Both the number of empty entries the combo box starts with and the length OnReplaceChecked trims
// it to.
constexpr int kHistory = 5;
constexpr int kProgressMs = 50;

// For display only: bytes that are not valid UTF-8 turn into replacement characters, so the text
// cannot be turned back into a path.
QString FromBytes(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Only exactly one is singular: 0 gives "0 files", 1 gives "1 file".
QString Files(uint64_t n) {
    return QString::fromStdString(GroupedNumber(n)) +
           (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

}  // namespace

// Returns a reference to the one stored function, so assigning to it changes how each later
// question is asked. The arguments are text and then caption, the reverse of
// QMessageBox::question. The default opens a dialog, so it may be called on the UI thread only.
std::function<bool(QWidget*, const QString&, const QString&)>& MainV::ReplaceAsker() {
    static std::function<bool(QWidget*, const QString&, const QString&)> asker =
        [](QWidget* parent, const QString& text, const QString& caption) {
            return QMessageBox::question(parent, caption, text) == QMessageBox::Yes;
        };
    return asker;
}

// Builds the bar's widgets hidden and creates the shared state; until it has run m_replace is
// null, which is why several methods test for that.
void MainV::CreateReplaceBar() {
    m_replace = std::make_shared<ReplaceState>();
    m_wndReplaceLabel = new QLabel(QStringLiteral("Replace With:"), this);
    m_wndReplaceLabel->setObjectName(QStringLiteral("ReplaceLabel"));
    m_wndReplaceCombo = new QComboBox(this);
    m_wndReplaceCombo->setObjectName(QStringLiteral("ReplaceCombo"));
    m_wndReplaceCombo->setAccessibleName(QStringLiteral("Replace With"));
    m_wndReplaceCombo->setEditable(true);
    // Pressing Enter must not add an entry by itself; OnReplaceChecked puts the text into the
    // history when a replace is asked for.
    m_wndReplaceCombo->setInsertPolicy(QComboBox::NoInsert);
    // Without this an editable combo box completes from its history, and the replacement could
    // become something the user did not type.
    m_wndReplaceCombo->setCompleter(nullptr);
    m_wndReplaceCombo->setDuplicatesEnabled(true);
    m_wndReplaceCombo->lineEdit()->setAccessibleName(m_wndReplaceCombo->accessibleName());
    m_wndReplaceCombo->view()->setAccessibleName(QStringLiteral("Replace With History"));
    m_wndReplaceLabel->setBuddy(m_wndReplaceCombo);
    for (int i = 0; i < kHistory; ++i) m_wndReplaceCombo->addItem(QString());
    m_wndReplaceButton = new QPushButton(QStringLiteral("Replace Checked"), this);
    m_wndReplaceButton->setObjectName(QStringLiteral("ReplaceChecked"));
    // The click goes by command ID, like the menu item, and does not rely on the button's own
    // state, which can be up to one timer interval old.
    connect(m_wndReplaceButton, &QPushButton::clicked, this,
            [this] { RunIfEnabled(tx::ui::ID_REPLACE_CHECKED); });
    connect(m_wndReplaceCombo->lineEdit(), &QLineEdit::textChanged, this,
            [this] { SchedulePreview(); });
    for (QWidget* w :
         {static_cast<QWidget*>(m_wndReplaceLabel), static_cast<QWidget*>(m_wndReplaceCombo),
          static_cast<QWidget*>(m_wndReplaceButton)}) {
        w->hide();
    }
    m_wndGroupedView->installEventFilter(this);
    // A new search's rows, or a layout that shows others, end a plan being made.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { DropReplacePlan(); });
    // The button says why it is not offered; the idle-time update keeps it so.
    auto* idle = new QTimer(this);
    idle->setInterval(200);
    connect(idle, &QTimer::timeout, this, [this] { UpdateReplaceButton(); });
    idle->start();
}

void MainV::UpdateReplaceButton() {
    if (!m_bReplace) return;
    // The check boxes sit in the File column, but at width 0 nobody could see or click them there,
    // so they move to the Line column.
    m_model->SetCheckColumn(m_wndResultsView->columnWidth(ResultsModel::kFile) == 0
                                ? ResultsModel::kLine
                                : ResultsModel::kFile);
    // One string serves as both state and explanation: empty enables the button and clears the
    // tool tip, anything else disables it and says why.
    const QString refusal = ReplaceRefusal();
    m_wndReplaceButton->setEnabled(refusal.isEmpty());
    m_wndReplaceButton->setToolTip(refusal);
}

// Takes the bar's strip off the top of the given rectangle and returns what is left for the list;
// with the bar off the rectangle comes back unchanged.
QRect MainV::PlaceReplaceBar(QRect list) {
    if (!m_bReplace || m_wndReplaceCombo == nullptr) return list;
    const int gap = 4;
    const int height = m_wndReplaceCombo->sizeHint().height();
    const int label = m_wndReplaceLabel->sizeHint().width();
    const int button = m_wndReplaceButton->sizeHint().width();
    m_wndReplaceLabel->setGeometry(list.left(), list.top(), label, height);
    // The combo box gets what the label, the button and two gaps leave. With a list 400 wide, a
    // label of 80 and a button of 100 that is 400 - 80 - 100 - 8 = 212, starting at 84 and ending
    // at 296, one gap before the button at 300. In a very narrow window the width stops at 0.
    m_wndReplaceCombo->setGeometry(list.left() + label + gap, list.top(),
                                   std::max(0, list.width() - label - button - 2 * gap), height);
    // QRect::right() is left + width - 1, so the 1 is added back to make the button end flush with
    // the list.
    m_wndReplaceButton->setGeometry(list.right() + 1 - button, list.top(), button, height);
    // setTop keeps the bottom edge where it is, so the list gets shorter rather than moving down.
    list.setTop(list.top() + height + gap);
    return list;
}

// Turns the bar and the check boxes on or off together. Turning it off while a plan is being made
// ends that plan too, since PlanSlice tests m_bReplace on its next turn.
void MainV::OnReplace() {
    m_bReplace = !m_bReplace;
    for (QWidget* w :
         {static_cast<QWidget*>(m_wndReplaceLabel), static_cast<QWidget*>(m_wndReplaceCombo),
          static_cast<QWidget*>(m_wndReplaceButton)}) {
        w->setVisible(m_bReplace);
    }
    m_model->SetCheckable(m_bReplace);
    if (isVisible()) LayOut();
    if (m_bReplace) {
        UpdateReplaceButton();
        m_wndReplaceCombo->setFocus();
        m_wndReplaceCombo->lineEdit()->selectAll();
    }
    // Needed in both directions, as ReplacedLine gives an empty text once the bar is off.
    SchedulePreview();
}

void MainV::OnUpdateReplace(CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
    pCmdUI->SetCheck(m_bReplace ? 1 : 0);
}

// A plan being made counts as running, so that a second replace or an undo cannot begin between
// two slices.
bool MainV::ReplaceRunning() const {
    return m_replace && (m_replace->running.load() || m_replace->planning);
}

bool MainV::ReplacePlanning() const {
    return m_replace && m_replace->planning;
}

// The one place that decides whether a replace may start; the button, the menu item and
// OnReplaceChecked all ask it. An empty string means yes.
QString MainV::ReplaceRefusal() const {
    // The named mutex is the one StartReplaceJob holds, so this also catches a job in another
    // copy, which the first two tests cannot see.
    if (ReplaceRunning() || SearchThread::IsRunning() ||
        tx::os::NamedMutex::Exists(kSearchRunningName)) {
        return QStringLiteral("A search or a replace is running.");
    }
    if (m_searchedFor.invert) {
        return QStringLiteral(
            "Replace works on the lines that hold the search string; V lists those that do not.");
    }
    if (m_model->StoredRows() == 0) return QStringLiteral("No rows to replace in.");
    if (!m_model->RowsAreLines() || m_model->ShowsFileRows()) {
        return QStringLiteral("Replace works on the lines of the N and H layouts.");
    }
    // An expression such as x* matches between any two characters, so there would be no text to
    // put the replacement in place of. A fixed string, or a matcher of another kind, makes the
    // cast give null and passes.
    if (const auto* regex = dynamic_cast<const RegexMatcher*>(m_searchedFor.regex.get());
        regex != nullptr && regex->MatchesEmpty()) {
        return QStringLiteral(
            "The expression can match an empty string, which cannot be replaced.");
    }
    return {};
}

void MainV::OnUpdateReplaceChecked(CCmdUI* pCmdUI) {
    pCmdUI->Enable(m_bReplace && ReplaceRefusal().isEmpty());
}

// Built from m_searchedFor, the search that produced the rows, and not from what the search fields
// hold now. PlanSlice and the preview in ReplacedLine both use it, so they find hits by the same
// rules.
std::unique_ptr<rw::Replacer> MainV::MakeReplacer(const std::string& with) const {
    if (m_searchedFor.regex) {
        return std::make_unique<rw::MatcherReplacer>(
            m_searchedFor.regex,
            MatchMode{m_searchedFor.fold == CaseFold::Yes, m_searchedFor.words == Words::Whole},
            with);
    }
    return std::make_unique<rw::FixedReplacer>(m_searchedFor.needle, with, m_searchedFor.fold,
                                               m_searchedFor.words);
}

void MainV::RememberFileKey(const FileRef& file) {
    if (!m_replace) return;
    rw::FileKey key;
    // The key goes into the map only when StatKey succeeds; a file without an entry gets a plan
    // whose key keeps its default value.
    if (rw::StatKey(std::string(file.path), key)) m_replace->keys[std::string(file.path)] = key;
}

void MainV::ForgetFileKeys() {
    // Swapping with an empty map gives the memory back, which clear() need not do; a search over
    // many files can leave a large map.
    if (m_replace) std::unordered_map<std::string, rw::FileKey>().swap(m_replace->keys);
}

// Works on the selected rows, or on the current row if none is selected, and does nothing if there
// is neither.
void MainV::ToggleCheckedRows() {
    QList<int> rows = SelectedSourceRows();
    if (rows.isEmpty() && CurrentSourceRow() >= 0) rows << CurrentSourceRow();
    if (rows.isEmpty()) return;
    // All go to the opposite of the first one's state, as a file manager does.
    const bool on = !m_model->IsChecked(rows.front());
    for (int row : rows) m_model->SetChecked(row, on);
}

// True means the key is used up and the view must not handle it. Only a plain Space counts, so
// Ctrl+Space or Shift+Space still reach the view's own selection handling.
bool MainV::ReplaceKey(QObject* watched, QKeyEvent* key) {
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier || !m_bReplace ||
        !m_model->Checkable() || (watched != m_wndResultsView && watched != m_wndGroupedView)) {
        return false;
    }
    ToggleCheckedRows();
    return true;
}

void MainV::OnReplaceChecked() {
    // Tested again here because things may have changed since the command was last shown as
    // enabled.
    if (!m_bReplace || !ReplaceRefusal().isEmpty()) return;
    const std::string with = ComboText::Bytes(m_wndReplaceCombo->currentText());
    ComboText::PutFirst(m_wndReplaceCombo, with);
    while (m_wndReplaceCombo->count() > kHistory) m_wndReplaceCombo->removeItem(kHistory);
    m_wndReplaceCombo->setCurrentIndex(0);

    ReplaceState& st = *m_replace;
    st.replacer = MakeReplacer(with);
    st.plans.clear();
    st.occurrences = 0;
    st.planRow = 0;
    // PlanSlice compares this count with the model's on each turn to notice rows that changed
    // under the plan.
    st.planRows = m_model->StoredRows();
    st.planning = true;
    // The boxes stay as they are until the plan is made or dropped.
    m_model->HoldChecks(true);
    HideSummary();
    m_wndStatusText->setText(QStringLiteral("Counting the occurrences..."));
    PlanSlice();
}

// Does nothing unless a plan is being made. That matters when the model is reset during a job: the
// job's thread is then reading st.plans, which must not be freed.
void MainV::DropReplacePlan() {
    if (!m_replace || !m_replace->planning) return;
    ReplaceState& st = *m_replace;
    st.planning = false;
    st.replacer.reset();
    std::vector<rw::FilePlan>().swap(st.plans);
    m_model->HoldChecks(false);
    m_wndStatusText->setText(QString());
    UpdateReplaceButton();
}

void MainV::PlanSlice() {
    ReplaceState& st = *m_replace;
    // A slice queued before DropReplacePlan still arrives afterwards, and this is how it learns
    // that its plan is gone.
    if (!st.planning) return;
    // Rows replaced or the layout changed meanwhile: the plan no longer
    // stands for what the list shows.
    if (!m_bReplace || m_model->StoredRows() != st.planRows || !m_model->RowsAreLines() ||
        m_model->ShowsFileRows()) {
        DropReplacePlan();
        return;
    }
    std::vector<HitSpan> spans;
    const int32_t rows = st.planRows;
    // At least one row is taken even if m_nPlanSlice is 0 or less, or the plan would never finish.
    // Taking the minimum with the rows left keeps the sum from passing the end or overflowing: at
    // row 900 of 1000 with a slice of 400, the end is 1000.
    const int32_t end = st.planRow + std::min(rows - st.planRow, std::max(1, m_nPlanSlice));
    for (int32_t row = st.planRow; row < end; ++row) {
        if (!m_model->IsChecked(row) || !m_model->HasLine(row) || m_model->Count(row) < 0) continue;
        const std::string& walked = m_model->WalkedPath(row);
        if (st.plans.empty() || row == 0 || m_model->WalkedPath(row - 1) != walked ||
            st.plans.back().lines.empty()) {
            rw::FilePlan plan;
            plan.path = m_model->FullPath(row);
            if (const auto it = st.keys.find(walked); it != st.keys.end()) plan.key = it->second;
            st.plans.push_back(std::move(plan));
        }
        std::string text = m_model->Cell(row, ResultsModel::kLine);
        spans.clear();
        st.replacer->Spans(text, spans);
        // A checked row counts at least once: two hits add 2, and a row whose text shows none to
        // Spans adds 1 and stays in the plan.
        st.occurrences += std::max<size_t>(spans.size(), 1);
        const ResultsModel::Place place = m_model->LinePlace(row);
        st.plans.back().lines.push_back(
            {m_model->LineNumber(row), std::move(text), true, place.at, place.bytes, place.hash});
    }
    st.planRow = end;
    if (st.planRow < rows) {
        // The rest on the next turn, after what waits in the queue.
        QTimer::singleShot(0, this, [this] { PlanSlice(); });
        return;
    }
    // Cleared before AskAndReplace, whose dialogs run an event loop of their own: if the model
    // were reset during a question with this still set, DropReplacePlan would free the plans being
    // asked about.
    st.planning = false;
    m_model->HoldChecks(false);
    m_wndStatusText->setText(QString());
    // Rows of one file that another file's rows broke apart (never in one
    // search's order, but cheap to be sure of) make one plan; rows in order
    // are not sorted again.
    const auto byPath = [](const rw::FilePlan& a, const rw::FilePlan& b) {
        return a.path < b.path;
    };
    const auto byLine = [](const rw::PlannedLine& a, const rw::PlannedLine& b) {
        return a.line < b.line;
    };
    if (!std::is_sorted(st.plans.begin(), st.plans.end(), byPath)) {
        std::stable_sort(st.plans.begin(), st.plans.end(), byPath);
    }
    std::vector<rw::FilePlan> merged;
    merged.reserve(st.plans.size());
    // Equal paths are neighbours after the sort, so looking at the last merged plan is enough:
    // paths a, b, a are sorted to a, a, b and become two plans. The first plan's key is the one
    // kept.
    for (rw::FilePlan& p : st.plans) {
        if (!merged.empty() && merged.back().path == p.path) {
            for (auto& l : p.lines) merged.back().lines.push_back(std::move(l));
        } else {
            merged.push_back(std::move(p));
        }
    }
    for (rw::FilePlan& p : merged) {
        if (!std::is_sorted(p.lines.begin(), p.lines.end(), byLine)) {
            std::sort(p.lines.begin(), p.lines.end(), byLine);
        }
        p.lines.erase(std::unique(p.lines.begin(), p.lines.end(),
                                  [](const rw::PlannedLine& a, const rw::PlannedLine& b) {
                                      return a.line == b.line;
                                  }),
                      p.lines.end());
    }
    st.plans = std::move(merged);
    // False means no job was started, so the plan is freed here. On true the job's thread is using
    // it, and FinishReplaceJob frees it.
    if (!AskAndReplace()) {
        st.replacer.reset();
        std::vector<rw::FilePlan>().swap(st.plans);
    }
}

// Returns true only once the job has started. Each earlier way out leaves st.store unset, and the
// local store goes away with the return.
bool MainV::AskAndReplace() {
    ReplaceState& st = *m_replace;
    const uint64_t occurrences = st.occurrences;
    if (st.plans.empty()) {
        ReplaceAsker()(this, QStringLiteral("No row is checked."), QStringLiteral("Replace"));
        return false;
    }
    const QString question = QStringLiteral("Replace %1 occurrences in %2?")
                                 .arg(QString::fromStdString(GroupedNumber(occurrences)))
                                 .arg(Files(st.plans.size()));
    if (!ReplaceAsker()(this, question, QStringLiteral("Replace"))) return false;

    auto store = std::make_unique<rw::ReplaceStore>(
        m_strReplaceStore.empty() ? rw::ReplaceStore::DefaultDir() : m_strReplaceStore);
    int error = 0;
    // EWOULDBLOCK is the sign that someone else holds the store's lock, which gets a message of
    // its own instead of the system's error text.
    if (!store->Open(error)) {
        tx::os::MessageBox(error == EWOULDBLOCK ? std::string("Another replace or undo is running.")
                                                : "Cannot keep the originals for undo: " +
                                                      std::string(std::strerror(error)),
                           "Replace", tx::os::MB_ICONSTOP, tx::os::BoxPurpose::Replace);
        return false;
    }
    const uint64_t bytes = rw::PlannedBytes(st.plans);
    // The need is rounded up and the room down, so the two numbers in the question always differ:
    // 1,048,577 bytes against room for 1,048,576 reads as 2 MiB and 1 MiB.
    if (bytes > store->Room()) {
        const QString text =
            QStringLiteral(
                "The originals kept for Undo Replace take %1 MiB, more than the %2 MiB "
                "they may take without asking. Replace anyway?")
                .arg(QString::fromStdString(GroupedNumber((bytes + (1 << 20) - 1) >> 20)))
                .arg(QString::fromStdString(GroupedNumber(store->Room() >> 20)));
        if (!ReplaceAsker()(this, text, QStringLiteral("Replace"))) return false;
    }
    // Called after the last question, so a No never gets as far as beginning a new set of
    // originals.
    if (!store->Begin(error)) {
        tx::os::MessageBox(
            "Cannot keep the originals for undo: " + std::string(std::strerror(error)), "Replace",
            tx::os::MB_ICONSTOP, tx::os::BoxPurpose::Replace);
        return false;
    }
    st.store = std::move(store);
    st.undo = false;
    StartReplaceJob();
    return true;
}

// Expects st.undo and st.store to be set, and for a replace the plans and the replacer too. All
// flags are reset before the thread exists, so nothing of the last job is seen by this one.
void MainV::StartReplaceJob() {
    ReplaceState& st = *m_replace;
    // No search starts while the files change, here or in another copy.
    st.searchRunning = tx::os::NamedMutex::Create(kSearchRunningName);
    st.cancel = false;
    st.done = 0;
    st.answer = -1;
    // The number of files to undo is not known here; the first progress call brings it.
    st.total = st.undo ? 0 : st.plans.size();
    st.running = true;
    HideSummary();
    // A range of 0 to 0 would make QProgressBar show its busy animation, so the maximum is at
    // least 1.
    m_wndProgressBar->setRange(0, static_cast<int>(std::max<size_t>(st.total, 1)));
    m_wndProgressBar->setValue(0);
    // The thread keeps a reference to this object, so a file system set in m_pRewriteFs has to
    // outlive the job.
    rw::FileSystem& fs = m_pRewriteFs != nullptr ? *m_pRewriteFs : rw::FileSystem::Real();
    ReplaceState* state = &st;
    const auto progress = [state](size_t done, size_t total) {
        state->total = total;
        state->done = done;
    };
    if (st.undo) {
        // A file changed since the replace is put back only if the user says
        // so, asked on the UI thread.
        QPointer<MainV> self(this);
        const rw::OverwriteFn overwrite = [state, self](const std::string& path) {
            {
                std::lock_guard lock(state->askMutex);
                // Cleared before each question, or the answer given for the previous file would
                // pass for this one's.
                state->answer = -1;
            }
            // Queued, because the dialog belongs to the UI thread while this function runs on the
            // job's. The mutex is not held here, so the UI thread can take it to answer.
            QMetaObject::invokeMethod(
                self.data(),
                [state, self, path] {
                    const bool yes =
                        self && ReplaceAsker()(self.data(),
                                               QStringLiteral("%1 has changed since the replace. "
                                                              "Put its original back over it?")
                                                   .arg(FromBytes(path)),
                                               QStringLiteral("Undo Replace"));
                    {
                        std::lock_guard lock(state->askMutex);
                        state->answer = yes ? 1 : 0;
                    }
                    state->askCv.notify_one();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(state->askMutex);
            // Woken by the UI thread's answer above, or by a cancel (the form
            // going away sets it and notifies).
            state->askCv.wait(lock, [state] { return state->answer >= 0 || state->cancel.load(); });
            // A cancel without an answer leaves -1, which counts as no: the changed file is not
            // overwritten.
            return state->answer == 1;
        };
        st.thread = std::thread([state, &fs, overwrite, progress] {
            // The undo is not handed the cancel flag; a cancel reaches it through the overwrite
            // question.
            state->undoResult = rw::RunUndo(*state->store, fs, overwrite, progress);
            state->running = false;
        });
    } else {
        const int threads = std::max(rw::kWriteThreads, SearchThread::DefaultThreads());
        st.thread = std::thread([state, &fs, threads, progress] {
            state->result = rw::RunReplace(state->plans, *state->replacer, *state->store, fs,
                                           threads, state->cancel, progress);
            state->running = false;
        });
    }
    // Made by the first job and used again by later ones, so the signal is connected only once.
    if (st.timer == nullptr) {
        st.timer = new QTimer(this);
        st.timer->setInterval(kProgressMs);
        connect(st.timer, &QTimer::timeout, this, [this] { PollReplaceJob(); });
    }
    st.timer->start();
}

void MainV::PollReplaceJob() {
    ReplaceState& st = *m_replace;
    m_wndProgressBar->setRange(0, static_cast<int>(std::max<size_t>(st.total, 1)));
    m_wndProgressBar->setValue(static_cast<int>(st.done.load()));
    const QString doing = st.undo ? QStringLiteral("Undoing the replace: %1 of %2")
                                  : QStringLiteral("Replacing: %1 of %2");
    m_wndStatusText->setText(
        doing.arg(QString::fromStdString(GroupedNumber(st.done.load()))).arg(Files(st.total)));
    // Another copy's Cancel Search reaches the replace as it reaches a search.
    if (tx::os::PollNamedEvent(kCancelSearchName)) CancelReplaceJob();
    // Tested after the display is updated. While the job runs the timer simply comes back; once it
    // is over the timer stops first, so that FinishReplaceJob runs once.
    if (st.running.load()) return;
    st.timer->stop();
    FinishReplaceJob();
}

// Only asks the job to stop and does not wait for it; the polling timer sees the end.
void MainV::CancelReplaceJob() {
    if (!m_replace) return;
    {
        std::lock_guard lock(m_replace->askMutex);
        // Set under the mutex although it is atomic: otherwise it could change just after the
        // waiting thread tested it and before that thread slept, and the wake-up would be lost.
        m_replace->cancel = true;
    }
    m_replace->askCv.notify_all();
}

// Stops a job and waits for it without reporting a result. The cancel has to come before the join:
// an undo waiting for an answer would otherwise wait for the very thread that is blocked here.
void MainV::EndReplaceJob() {
    if (!m_replace || !m_replace->thread.joinable()) return;
    CancelReplaceJob();
    m_replace->thread.join();
    if (m_replace->timer != nullptr) m_replace->timer->stop();
    m_replace->searchRunning.reset();
    // After the join, since the job's thread uses the store to its end.
    m_replace->store.reset();
}

void MainV::FinishReplaceJob() {
    ReplaceState& st = *m_replace;
    // The flag is cleared just before the thread returns, so this wait is short; after it the
    // results can be read without a lock.
    if (st.thread.joinable()) st.thread.join();
    st.store.reset();
    st.searchRunning.reset();
    // The event stays set until it is reset, and PollReplaceJob would take it for a cancel of the
    // next job.
    if (m_hCancelEvent && tx::os::PollNamedEvent(kCancelSearchName)) m_hCancelEvent->Reset();
    m_wndProgressBar->setValue(m_wndProgressBar->maximum());

    // The list then holds this job's files alone, which is what the summary's "skipped" links
    // speak of.
    m_skipped.Clear();
    const std::vector<rw::FileResult>& skipped =
        st.undo ? st.undoResult.skipped : st.result.skipped;
    for (const rw::FileResult& r : skipped) m_skipped.Add(r.path, r.error, r.reason);
    uint64_t changed = 0, failed = 0;
    // Every outcome other than Changed counts as failed: one changed and two others give "1 file
    // changed since the search was left alone" and "2 files could not be written".
    for (const rw::FileResult& r : skipped) {
        (r.outcome == rw::FileOutcome::Changed ? changed : failed) += 1;
    }
    QString text;
    if (st.undo) {
        text = QStringLiteral("Put back %1").arg(Files(st.undoResult.restored));
    } else {
        text = QStringLiteral("%1Replaced %2 in %3")
                   .arg(st.result.totals.cancelled ? QStringLiteral("Cancelled: ") : QString())
                   .arg(QString::fromStdString(GroupedNumber(st.result.totals.occurrences)))
                   .arg(Files(st.result.totals.files));
    }
    QString links;
    const QString since = st.undo ? QStringLiteral("the replace") : QStringLiteral("the search");
    if (changed > 0) {
        links += QStringLiteral("; <a href=\"skipped\">%1 changed since %2 %3 left alone</a>")
                     .arg(Files(changed), since,
                          changed == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    }
    if (failed > 0) {
        links +=
            QStringLiteral("; <a href=\"skipped\">%1 could not be written</a>").arg(Files(failed));
    }
    m_wndStatusText->setText(QString());
    // Only the first part is escaped; the links hold markup that has to stay, and are made of
    // fixed words and numbers, with no path in them.
    m_wndSummary->setText(text.toHtmlEscaped() + links);
    // The accessible name gets the same words with the link tags taken out, so a screen reader
    // does not read them aloud.
    QString plain = links;
    plain.remove(QStringLiteral("<a href=\"skipped\">")).remove(QStringLiteral("</a>"));
    m_wndSummary->setAccessibleName(text + plain);
    m_wndSummary->show();
    PlaceSummary();
    st.replacer.reset();
    std::vector<rw::FilePlan>().swap(st.plans);
    UpdateReplaceButton();
}

// Needs neither the replace bar nor any rows, as all it works from is in the store.
void MainV::OnUndoReplace() {
    if (ReplaceRunning() || SearchThread::IsRunning() ||
        tx::os::NamedMutex::Exists(kSearchRunningName)) {
        return;
    }
    auto store = std::make_unique<rw::ReplaceStore>(
        m_strReplaceStore.empty() ? rw::ReplaceStore::DefaultDir() : m_strReplaceStore);
    int error = 0;
    if (!store->Open(error)) {
        tx::os::MessageBox(error == EWOULDBLOCK
                               ? std::string("Another replace or undo is running.")
                               : "Cannot read the originals: " + std::string(std::strerror(error)),
                           "Undo Replace", tx::os::MB_ICONSTOP, tx::os::BoxPurpose::Replace);
        return;
    }
    if (!store->HasUndo()) {
        tx::os::MessageBox("There is no replace to undo.", "Undo Replace", tx::os::MB_OK,
                           tx::os::BoxPurpose::Replace);
        return;
    }
    m_replace->store = std::move(store);
    m_replace->undo = true;
    StartReplaceJob();
}

void MainV::OnUpdateUndoReplace(CCmdUI* pCmdUI) {
    pCmdUI->Enable(!ReplaceRunning() && !SearchThread::IsRunning() &&
                   !tx::os::NamedMutex::Exists(kSearchRunningName));
}

// Opening the store is the whole of the recovery, and the store is let go again on return. An
// error is not shown, and since "done" is set first there is no second try in this run.
void MainV::RecoverInterruptedReplace() {
    // Once a run: what a replace killed half way left is put back, and its
    // temporary files go, before anything else touches the files.
    static bool done = false;
    if (done) return;
    done = true;
    rw::ReplaceStore store(m_strReplaceStore.empty() ? rw::ReplaceStore::DefaultDir()
                                                     : m_strReplaceStore);
    int error = 0;
    store.Open(error);
}

// Gives the line as it would read after the replace, with the start and length of each replacement
// in "marks". An empty result means there is nothing to preview: the bar is off, the search was
// inverted or the line has no hit.
QString MainV::ReplacedLine(const std::string& line, QList<QPair<int, int>>& marks) const {
    marks.clear();
    if (!m_bReplace || m_searchedFor.invert) return {};
    const std::string with = ComboText::Bytes(m_wndReplaceCombo->currentText());
    const std::unique_ptr<rw::Replacer> replacer = MakeReplacer(with);
    std::vector<HitSpan> spans;
    replacer->Spans(line, spans);
    if (spans.empty()) return {};
    // Each hit on its own, so the marks fall where its replacement stands.
    QString out;
    size_t at = 0;
    std::string piece;
    for (const HitSpan& s : spans) {
        out += FromBytes(std::string_view(line).substr(at, s.offset - at));
        piece.clear();
        replacer->Apply(std::string_view(line).substr(s.offset, s.length), piece);
        // A whole-word or anchored expression may not see the hit alone as a
        // hit: the replacement then comes from the line itself.
        if (piece == line.substr(s.offset, s.length)) {
            std::string whole;
            replacer->Apply(line, whole);
            marks.clear();
            return FromBytes(whole);
        }
        // Spans count bytes but marks count QString units, so positions come from the text built
        // so far. For "a cat" with cat replaced by dog the span is at 2 with length 3, "out" is "a
        // ", and the mark is 2, 3.
        marks.append({static_cast<int>(out.size()), static_cast<int>(FromBytes(piece).size())});
        out += FromBytes(piece);
        // Moves past the hit in the original line, not past the replacement, whose length may
        // differ; the next copy starts there.
        at = s.offset + s.length;
    }
    out += FromBytes(std::string_view(line).substr(at));
    return out;
}
