#include "window/MainV.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <array>

#include <utility>

#include "engine/SearchThread.h"
#include "ignore/IgnoreRules.h"
#include "platform/MessageBox.h"
#include "platform/WorkerThread.h"
#include "window/ComboText.h"
#include "window/DialogUnits.h"
#include "window/FieldAccessible.h"
#include "window/HitDelegate.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"
#include "window/WindowMessageBox.h"
#include "window/WorkerAdapter.h"

using tx::ui::CCmdUI;
using tx::ui::CommandEntry;

namespace {

// Form 130, in dialog units.
constexpr int kTemplateWidth = 250;
constexpr int kTemplateHeight = 211;

// What a field takes: far beyond any search string or path typed by hand.
constexpr int kFieldLength = 32767;

struct Place {
    int x, y, width, height;
};

constexpr CommandEntry<MainV> kCommands[] = {
    {tx::ui::ID_SEARCH, &MainV::OnSearch, &MainV::OnUpdateSearch},
    {tx::ui::ID_CANCEL_SEARCH, &MainV::OnCancelSearch, &MainV::OnUpdateCancelSearch},
    {tx::ui::ID_ALWAYS_ON_TOP, &MainV::OnAlwaysOnTop, &MainV::OnUpdateAlwaysOnTop},
    {tx::ui::ID_SAVE_RESULTS, &MainV::OnSaveResults, &MainV::OnUpdateSaveResults},
    {tx::ui::ID_FULL_PATHS, &MainV::OnFullPaths, &MainV::OnUpdateFullPaths},
    {tx::ui::ID_EDITOR_COMMAND, &MainV::OnEditorCommand, &MainV::OnUpdateEditorCommand},
    {tx::ui::ID_SKIPPED_FILES, &MainV::OnSkippedFiles, &MainV::OnUpdateSkippedFiles},
    {tx::ui::ID_GROUP_BY_FILE, &MainV::OnGroupByFile, &MainV::OnUpdateGroupByFile},
    {tx::ui::ID_PREVIEW, &MainV::OnPreview, &MainV::OnUpdatePreview},
    {tx::ui::ID_REPLACE, &MainV::OnReplace, &MainV::OnUpdateReplace},
    {tx::ui::ID_REPLACE_CHECKED, &MainV::OnReplaceChecked, &MainV::OnUpdateReplaceChecked},
    {tx::ui::ID_UNDO_REPLACE, &MainV::OnUndoReplace, &MainV::OnUpdateUndoReplace},
};

bool SearchRuns() {
    // Our own search counts from the Search command on, before its worker has
    // claimed the mutex; another copy's search counts while it holds it.
    return SearchThread::IsRunning() || tx::os::NamedMutex::Exists(kSearchRunningName);
}

}  // namespace

MainV::MainV(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainV"));
    CreateControls();
    SetUpAccessibility();
    SetUpKeys();

    m_adapter = std::make_unique<WorkerAdapter>(m_wndStatusText, m_wndProgressBar, m_wndResultsView,
                                                m_model);
    m_wndStatus = m_adapter.get();
    m_wndProgress = m_adapter.get();
    m_wndResults = m_adapter.get();

    SetFlag(OPT_I, 0);
    SetFlag(OPT_S, 0);
    SetFlag(OPT_V, 0);
    SetFlag(OPT_W, 0);
    SetFlag(OPT_C, 1);
    SetFlag(OPT_L, 0);
    SetFlag(OPT_H, 0);
    SetFlag(OPT_N, 0);
    SetFlag(SUBDIR, 0);
    ONTOP = 0;

    tx::ui::ResumeMessageBoxes();
    m_hCancelEvent = tx::os::NamedEvent::Create(kCancelSearchName);
    if (!m_hCancelEvent) {
        tx::os::MessageBox(tx::os::ExplainObjectFailure("Cannot Create CANCEL_SEARCH Event!"),
                           "Error", tx::os::MB_OK, tx::os::BoxPurpose::SearchObjects);
    }

    g_pMainV.store(this, std::memory_order_release);
}

MainV::~MainV() {
    OnDestroy();
    m_adapter->Close();
    m_hCancelEvent.reset();
    FormState* self = this;
    g_pMainV.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    m_wndStatus = nullptr;
    m_wndProgress = nullptr;
    m_wndResults = nullptr;
}

void MainV::CreateControls() {
    // Before the first control, so no field is ever served by another interface.
    InstallFieldAccessibility();
    setFont(DialogUnits::TemplateFont());
    const DialogUnits du = DialogUnits::ForFont(font());
    m_templateSize = QSize(du.X(kTemplateWidth), du.Y(kTemplateHeight));

    auto place = [&](QWidget* w, Place p) { w->setGeometry(du.Rect(p.x, p.y, p.width, p.height)); };
    // Buttons whose caption needs more room than the template gives grow to
    // the right and keep their vertical centre.
    auto placeButton = [&](QWidget* w, Place p) {
        QRect r = du.Rect(p.x, p.y, p.width, p.height);
        const QSize hint = w->sizeHint();
        if (hint.width() > r.width()) r.setWidth(hint.width());
        if (hint.height() > r.height()) {
            r.moveTop(r.top() - (hint.height() - r.height()) / 2);
            r.setHeight(hint.height());
        }
        w->setGeometry(r);
    };
    // A combo's template height includes its drop-down list; the field itself
    // is as tall as the style makes it.
    auto placeCombo = [&](QComboBox* w, Place p) {
        w->setGeometry(du.X(p.x), du.Y(p.y), du.X(p.width), w->sizeHint().height());
    };
    auto combo = [&](const char* name, const char* accessibleName) {
        auto* w = new QComboBox(this);
        w->setObjectName(QString::fromLatin1(name));
        w->setAccessibleName(QString::fromLatin1(accessibleName));
        w->setEditable(true);
        w->setInsertPolicy(QComboBox::NoInsert);
        w->setCompleter(nullptr);
        w->setDuplicatesEnabled(true);
        // Its edit field is a child of its own to a screen reader.
        w->lineEdit()->setAccessibleName(w->accessibleName());
        w->view()->setAccessibleName(w->accessibleName() + QStringLiteral(" History"));
        return w;
    };
    auto check = [&](const char* caption) {
        auto* w = new QCheckBox(QString::fromLatin1(caption), this);
        w->setObjectName(QString::fromLatin1(caption));
        return w;
    };
    auto radio = [&](const char* caption) {
        auto* w = new QRadioButton(QString::fromLatin1(caption), this);
        w->setObjectName(QString::fromLatin1(caption));
        // Each button is exchanged on its own, so several (or none) may show
        // checked after a load; clicks keep exactly one (OnLayoutClicked).
        w->setAutoExclusive(false);
        w->setFocusPolicy(Qt::ClickFocus);
        w->installEventFilter(this);
        connect(w, &QRadioButton::clicked, this, [this, w] { OnLayoutClicked(w); });
        connect(w, &QRadioButton::toggled, this, [this] { UpdateLayoutTabStop(); });
        return w;
    };
    auto label = [&](const QString& caption) {
        auto* w = new QLabel(caption, this);
        w->setTextFormat(Qt::PlainText);
        w->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return w;
    };

    m_wndDirCombo = combo("DirCombo", "Directory");
    placeCombo(m_wndDirCombo, {6, 23, 161, 87});
    m_wndSearchCombo = combo("SearchCombo", "Search String");
    placeCombo(m_wndSearchCombo, {6, 52, 161, 64});
    // Both fields scroll their text and take far more than they show: a
    // long search string or a deep path is never cut.
    m_wndExcludeCombo = combo("ExcludeCombo", "Exclude");
    placeCombo(m_wndExcludeCombo, {40, 97, 208, 64});
    for (QComboBox* field : {m_wndDirCombo, m_wndSearchCombo, m_wndExcludeCombo}) {
        field->lineEdit()->setMaxLength(kFieldLength);
    }
    m_excludeRect = m_wndExcludeCombo->geometry();
    m_dirRect = m_wndDirCombo->geometry();
    m_searchRect = m_wndSearchCombo->geometry();

    m_wndBrowse = new QPushButton(QStringLiteral("..."), this);
    m_wndBrowse->setObjectName(QStringLiteral("Browse"));
    place(m_wndBrowse, {168, 23, 12, 12});
    m_browseRect = m_wndBrowse->geometry();
    connect(m_wndBrowse, &QPushButton::clicked, this, &MainV::OnBrowse);

    m_chkSubDir = check("SubDir");
    placeButton(m_chkSubDir, {195, 25, 36, 10});
    m_subDirRect = m_chkSubDir->geometry();
    m_chkIgnoreFiles = check("Use ignore files");
    m_chkIgnoreFiles->setObjectName(QStringLiteral("IgnoreFiles"));
    placeButton(m_chkIgnoreFiles, {182, 38, 66, 10});
    m_ignoreFilesRect = m_chkIgnoreFiles->geometry();
    m_radC = radio("C");
    placeButton(m_radC, {6, 83, 19, 10});
    m_radN = radio("N");
    placeButton(m_radN, {33, 83, 19, 10});
    m_radH = radio("H");
    placeButton(m_radH, {60, 83, 19, 10});
    m_radL = radio("L");
    placeButton(m_radL, {87, 83, 19, 10});
    // The layouts and the search options sit close, so that all nine fit
    // within the list's width, R last.
    m_chkI = check("I");
    placeButton(m_chkI, {116, 83, 19, 10});
    m_chkS = check("S");
    placeButton(m_chkS, {140, 83, 19, 10});
    m_chkV = check("V");
    placeButton(m_chkV, {164, 83, 19, 10});
    m_chkW = check("W");
    placeButton(m_chkW, {188, 83, 19, 10});
    m_chkR = check("R");
    placeButton(m_chkR, {213, 83, 19, 10});

    m_model = new ResultsModel(this);
    m_wndResultsView = new ResultsView(this);
    m_wndResultsView->setObjectName(QStringLiteral("Results"));
    m_wndResultsView->setModel(m_model);
    m_wndResultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_wndResultsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_wndResultsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_wndResultsView->setShowGrid(false);
    m_wndResultsView->setWordWrap(false);
    m_wndResultsView->setSortingEnabled(false);
    // Fixed row heights and no row header: the view never measures rows, so a
    // million of them cost nothing until they are scrolled into sight.
    QHeaderView* rows = m_wndResultsView->verticalHeader();
    rows->setVisible(false);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(QFontMetrics(font()).height() + 2);
    QHeaderView* columns = m_wndResultsView->horizontalHeader();
    columns->setMinimumSectionSize(0);
    columns->setStretchLastSection(false);
    columns->setSectionsMovable(false);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(m_wndResultsView, {6, 125, 242, 66});
    m_resultsRect = m_wndResultsView->geometry();
    connect(m_wndResultsView, &ResultsView::openRequested, this, &MainV::OpenRow);
    connect(m_wndResultsView, &ResultsView::contextMenuRequested, this, &MainV::ShowRowMenu);
    CreateGroupedView();
    CreatePreview();

    QLabel* dirLabel = label(QStringLiteral("Directory:"));
    dirLabel->setGeometry(du.Rect(6, 10, 32, 9));
    dirLabel->setBuddy(m_wndDirCombo);
    label(QStringLiteral("Options:"))->setGeometry(du.Rect(6, 71, 32, 9));
    QLabel* excludeLabel = label(QStringLiteral("Exclude:"));
    excludeLabel->setGeometry(du.Rect(6, 99, 32, 9));
    excludeLabel->setBuddy(m_wndExcludeCombo);
    QLabel* resultsLabel = label(QStringLiteral("Results:"));
    resultsLabel->setGeometry(du.Rect(6, 113, 32, 9));
    resultsLabel->setBuddy(m_wndResultsView);
    QLabel* searchLabel = label(QStringLiteral("Search String:"));
    searchLabel->setGeometry(du.Rect(6, 41, 50, 8));
    searchLabel->setBuddy(m_wndSearchCombo);

    m_wndProgressBar = new QProgressBar(this);
    m_wndProgressBar->setObjectName(QStringLiteral("Progress"));
    m_wndProgressBar->setRange(0, 100);
    m_wndProgressBar->setValue(0);
    m_wndProgressBar->setTextVisible(false);
    place(m_wndProgressBar, {168, 193, 80, 14});
    m_progressRect = m_wndProgressBar->geometry();

    m_wndStatusText = label(QString());
    m_wndStatusText->setObjectName(QStringLiteral("Status"));
    place(m_wndStatusText, {6, 196, 152, 9});
    m_statusRect = m_wndStatusText->geometry();
    CreateSummary();
    CreateReplaceBar();

    // Tab order is template order. The layout buttons are one stop, the
    // checked one (UpdateLayoutTabStop); the arrow keys move within them.
    const std::array<QWidget*, 16> tabs{
        m_wndDirCombo,   m_wndSearchCombo, m_wndBrowse, m_chkSubDir, m_chkIgnoreFiles,
        m_radC,          m_radN,           m_radH,      m_radL,      m_chkI,
        m_chkS,          m_chkV,           m_chkW,      m_chkR,      m_wndExcludeCombo,
        m_wndResultsView};
    for (size_t i = 1; i < tabs.size(); ++i) setTabOrder(tabs[i - 1], tabs[i]);
    UpdateLayoutTabStop();
    // No minimum size: the frame keeps the window at its start-up size or
    // more, and a form that gets less than its template keeps its places.
}

void MainV::SetUpAccessibility() {
    m_wndDirCombo->setAccessibleDescription(
        QStringLiteral("The directory to search, optionally followed by a file-name pattern"));
    m_wndSearchCombo->setAccessibleDescription(QStringLiteral("The text to find"));
    m_wndBrowse->setAccessibleName(QStringLiteral("Browse"));
    m_wndBrowse->setAccessibleDescription(QStringLiteral("Choose a file or directory"));
    // The shown letters are terse; a screen reader says what each one does.
    const std::pair<QAbstractButton*, const char*> names[] = {
        {m_chkSubDir, "SubDir: search subdirectories"},
        {m_chkIgnoreFiles, "Use ignore files"},
        {m_radC, "C: count per file"},
        {m_radN, "N: numbered lines"},
        {m_radH, "H: lines only"},
        {m_radL, "L: list of files"},
        {m_chkI, "I: ignore case"},
        {m_chkS, "S: suppress too big"},
        {m_chkV, "V: lines without the string"},
        {m_chkW, "W: whole word"},
        {m_chkR, "R: regular expression"},
    };
    for (const auto& [button, name] : names) button->setAccessibleName(QString::fromLatin1(name));
    m_chkSubDir->setAccessibleDescription(QStringLiteral("Search the whole subtree"));
    m_chkIgnoreFiles->setAccessibleDescription(
        QStringLiteral("Leave out what .gitignore and .ignore files name"));
    m_wndExcludeCombo->setAccessibleDescription(
        QStringLiteral("File and folder patterns to leave out, separated by semicolons"));
    m_chkI->setAccessibleDescription(QStringLiteral("Ignore letter case"));
    m_chkS->setAccessibleDescription(QStringLiteral("Suppress the row for files of 4 GiB or more"));
    m_chkV->setAccessibleDescription(QStringLiteral("Report the lines without the string"));
    m_chkW->setAccessibleDescription(
        QStringLiteral("Count a hit only where no letter, digit or underscore stands beside it"));
    m_chkR->setAccessibleDescription(
        QStringLiteral("Take the search string as a regular expression"));
    m_radC->setAccessibleDescription(QStringLiteral("Count per file"));
    m_radN->setAccessibleDescription(QStringLiteral("Numbered lines"));
    m_radH->setAccessibleDescription(QStringLiteral("Lines only"));
    m_radL->setAccessibleDescription(QStringLiteral("List of files"));
    m_wndResultsView->setAccessibleName(QStringLiteral("Results"));
    m_wndProgressBar->setAccessibleName(QStringLiteral("Progress"));
}

void MainV::SetUpKeys() {
    // Return in either field searches, when Search is offered.
    for (QComboBox* combo : {m_wndDirCombo, m_wndSearchCombo, m_wndExcludeCombo}) {
        connect(combo->lineEdit(), &QLineEdit::returnPressed, this,
                [this] { RunIfEnabled(tx::ui::ID_SEARCH); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this,
            [this] { RunIfEnabled(tx::ui::ID_CANCEL_SEARCH); });
    SetUpColumnFit();
    // Files and folders dropped from a file manager (HandleDrop); the field
    // itself would type a drop into its text.
    setAcceptDrops(true);
    m_wndDirCombo->lineEdit()->installEventFilter(this);
    // Shift+F10 opens the row menu, as the Menu key does (eventFilter).
    m_wndResultsView->installEventFilter(this);
    connect(m_wndResultsView, &ResultsView::copyRequested, this,
            [this] { CopyRows(m_wndResultsView->SelectedRows()); });
}

void MainV::RunIfEnabled(uint32_t id) {
    tx::ui::CCmdUI ui(id);
    if (OnCmdMsg(id, &ui) && ui.m_bEnabled) OnCmdMsg(id, nullptr);
}

QSize MainV::sizeHint() const {
    return m_templateSize;
}

void MainV::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void MainV::LayOut() {
    // The two fields and the list take the extra room; Browse and SubDir move
    // right with the fields, the options keep their places, and what stands
    // below the list moves down (and the bar right) with it.
    const int dw = std::max(0, width() - m_templateSize.width());
    const int dh = std::max(0, height() - m_templateSize.height());
    m_wndDirCombo->setGeometry(m_dirRect.adjusted(0, 0, dw, 0));
    m_wndSearchCombo->setGeometry(m_searchRect.adjusted(0, 0, dw, 0));
    m_wndBrowse->setGeometry(m_browseRect.translated(dw, 0));
    m_chkSubDir->setGeometry(m_subDirRect.translated(dw, 0));
    m_chkIgnoreFiles->setGeometry(m_ignoreFilesRect.translated(dw, 0));
    m_wndExcludeCombo->setGeometry(m_excludeRect.adjusted(0, 0, dw, 0));
    QRect list = PlaceReplaceBar(m_resultsRect.adjusted(0, 0, dw, dh));
    if (m_wndPreview != nullptr && m_bPreview) {
        // The preview takes the lower third of the list's room, its file's
        // name on a line above it.
        const int gap = 4;
        const int name = fontMetrics().height() + 2;
        const int preview = std::max(list.height() / 3, 5 * fontMetrics().height());
        m_wndPreview->setGeometry(list.left(), list.bottom() + 1 - preview, list.width(), preview);
        m_wndPreviewName->setGeometry(list.left(), list.bottom() + 1 - preview - name, list.width(),
                                      name);
        list.setBottom(list.bottom() - preview - name - gap);
    }
    m_wndResultsView->setGeometry(list);
    if (m_wndGroupedView != nullptr) m_wndGroupedView->setGeometry(list);
    m_wndResultsView->SetExtraWidth(dw);
    ApplyColumnFit();
    m_wndProgressBar->setGeometry(m_progressRect.translated(dw, dh));
    m_wndStatusText->setGeometry(m_statusRect.adjusted(0, dh, dw, dh));
    PlaceSummary();
}

void MainV::OnLayoutClicked(QRadioButton* clicked) {
    for (QRadioButton* button : {m_radC, m_radN, m_radH, m_radL}) {
        button->setChecked(button == clicked);
    }
    ApplyLayoutToRows();
}

void MainV::UpdateLayoutTabStop() {
    const std::array<QRadioButton*, 4> buttons{m_radC, m_radN, m_radH, m_radL};
    QRadioButton* stop = nullptr;
    for (QRadioButton* b : buttons) {
        if (b != nullptr && b->isChecked() && stop == nullptr) stop = b;
    }
    if (stop == nullptr) stop = m_radC;
    for (QRadioButton* b : buttons) {
        if (b != nullptr) b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

uint64_t MainV::RowsSent() const {
    return m_adapter != nullptr ? m_adapter->RowsSent() : 0;
}

bool MainV::eventFilter(QObject* watched, QEvent* event) {
    if (m_wndDirCombo != nullptr && watched == m_wndDirCombo->lineEdit() && HandleDrop(event)) {
        return true;
    }
    WatchHeaderDrag(watched, event);
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_wndResultsView && key->key() == Qt::Key_F10 &&
        key->modifiers() == Qt::ShiftModifier) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
        QCoreApplication::sendEvent(m_wndResultsView, &menu);
        return true;
    }
    if (ReplaceKey(watched, static_cast<QKeyEvent*>(event))) return true;
    const std::array<QRadioButton*, 4> buttons{m_radC, m_radN, m_radH, m_radL};
    const auto it = std::find(buttons.begin(), buttons.end(), watched);
    if (it == buttons.end()) return QWidget::eventFilter(watched, event);
    int step = 0;
    switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            step = -1;
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            step = 1;
            break;
        default:
            return QWidget::eventFilter(watched, event);
    }
    // As in any radio group: the arrows move to the next button and choose it.
    const auto here = static_cast<int>(it - buttons.begin());
    QRadioButton* next = buttons[static_cast<size_t>((here + step + 4) % 4)];
    next->setFocus(Qt::TabFocusReason);
    next->click();
    return true;
}

void MainV::UpdateData(Exchange direction) {
    const bool save = direction == Exchange::Save;
    auto check = [save](QAbstractButton* button, std::atomic<int32_t>& flag) {
        if (save) {
            SetFlag(flag, button->isChecked() ? 1 : 0);
        } else {
            button->setChecked(Flag(flag) != 0);
        }
    };
    auto comboText = [save](QComboBox* combo, std::string& member) {
        if (save) {
            member = ComboText::Bytes(combo->currentText());
        } else {
            ComboText::Show(combo, member);
        }
    };

    check(m_chkI, OPT_I);
    check(m_chkS, OPT_S);
    check(m_chkV, OPT_V);
    check(m_chkW, OPT_W);
    check(m_chkR, OPT_R);
    if (save) {
        m_strStatus = ComboText::Bytes(m_wndStatusText->text());
    } else {
        m_wndStatusText->setText(ComboText::FromBytes(m_strStatus));
    }
    check(m_chkSubDir, SUBDIR);
    if (save) {
        IGNORE_FILES = m_chkIgnoreFiles->isChecked() ? 1 : 0;
    } else {
        m_chkIgnoreFiles->setChecked(IGNORE_FILES != 0);
    }
    comboText(m_wndExcludeCombo, m_strExclude);
    comboText(m_wndDirCombo, m_strDirSpec);
    comboText(m_wndSearchCombo, m_strSearch);
    check(m_radC, OPT_C);
    check(m_radL, OPT_L);
    check(m_radH, OPT_H);
    check(m_radN, OPT_N);
}

void MainV::OnInitialUpdate() {
    UpdateData(Exchange::Load);
    LoadSettings();
    RecoverInterruptedReplace();
}

void MainV::OnDestroy() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    if (SearchThread::IsRunning()) {
        // Ask our search to stop, free it from any box it waits on and from the
        // window's queue, and let it end before the state it reads goes away.
        SearchThread::Cancel();
        bool set = m_hCancelEvent && m_hCancelEvent->Set();
        if (!set) {
            if (auto event = tx::os::NamedEvent::Open(kCancelSearchName)) event->Set();
        }
        m_adapter->Close();
        tx::ui::AnswerPendingMessageBoxes();
        tx::os::WaitForWorkerThreads();
        tx::ui::ResumeMessageBoxes();
    }
    EndReplaceJob();
    m_adapter->Close();
    SaveSettings();
}

void MainV::OnSearch() {
    UpdateData(Exchange::Save);
    ComboText::PutFirst(m_wndDirCombo, m_strDirSpec);
    ComboText::PutFirst(m_wndSearchCombo, m_strSearch);
    ComboText::PutFirst(m_wndExcludeCombo, m_strExclude);
    for (QComboBox* combo : {m_wndDirCombo, m_wndSearchCombo, m_wndExcludeCombo}) {
        while (combo->count() > 5) combo->removeItem(5);
    }
    // Search is offered only while none runs, but a command can come before
    // the next idle-time update: at most one search at a time, in any copy.
    if (SearchRuns()) return;
    // An expression that cannot be used is said before anything starts; the
    // field keeps it, to be put right.
    std::shared_ptr<const RegexMatcher> regex;
    std::string search = m_strSearch;
    if (Flag(OPT_R) != 0 && !RegexMatcher::AsFixedString({m_strSearch}, false, search)) {
        PatternError error;
        regex = RegexMatcher::Compile({m_strSearch}, false, error);
        if (!regex) {
            tx::os::MessageBox("Invalid regular expression: " + error.Text(), "Search",
                               tx::os::MB_ICONSTOP, tx::os::BoxPurpose::InvalidPattern);
            return;
        }
    }
    RememberSearchedDirectory();
    HideSummary();
    m_heldRows = HeldRows::None;
    m_bLayoutWaits = false;
    m_searchLayout = Layouts();
    m_bRowsAreLines = Flag(OPT_N) != 0 && !Layouts().Grouped();
    ShowResultsView();
    // The layout's columns from the start, not the last search's.
    SetColumnWidths();
    m_searchedFor = {search, Flag(OPT_I) != 0 ? CaseFold::Yes : CaseFold::No,
                     Flag(OPT_W) != 0 ? Words::Whole : Words::Any, Flag(OPT_V) != 0, regex};
    // The rows of this search mark its string, unless they are the lines
    // without it.
    for (HitDelegate* hits : {m_wndResultsView->Hits(), m_groupedHits}) {
        hits->SetSearch(Flag(OPT_V) != 0 ? std::string() : search, Flag(OPT_I) != 0,
                        Flag(OPT_W) != 0, Flag(OPT_V) != 0 ? nullptr : regex);
    }
    // No search runs: the filter is the next one's alone.
    m_walk.excludes = tx::ignore::SplitPatterns(m_strExclude);
    m_walk.ignoreFiles = IGNORE_FILES != 0;
    // The worker gets copies taken here, on the UI thread.
    SearchRequest request;
    request.dirSpec = m_strDirSpec;
    request.search = search;
    request.regex = regex;
    request.sink = this;
    request.fs = m_pFileSystem;
    SearchThread::Start(std::move(request));
}

void MainV::OnUpdateSearch(CCmdUI* pCmdUI) {
    const bool running = SearchRuns();
    UpdateData(Exchange::Save);
    pCmdUI->Enable(!running && !m_strDirSpec.empty() && !m_strSearch.empty());
}

void MainV::OnCancelSearch() {
    // A plan being made is only dropped: nothing runs to tell.
    if (ReplacePlanning()) {
        DropReplacePlan();
        return;
    }
    // Our own search stops at its next poll; the event tells every other copy.
    SearchThread::Cancel();
    // A replace stops between files.
    CancelReplaceJob();
    if (!m_hCancelEvent || !m_hCancelEvent->Set()) {
        tx::os::MessageBox("Cannot Signal Cancel Event", "Error", tx::os::MB_ICONSTOP,
                           tx::os::BoxPurpose::SearchObjects);
    }
}

void MainV::OnUpdateCancelSearch(CCmdUI* pCmdUI) {
    pCmdUI->Enable(ReplacePlanning() || tx::os::NamedMutex::Exists(kSearchRunningName));
}

void MainV::OnAlwaysOnTop() {
    ONTOP = ONTOP != 0 ? 0 : 1;
    QWidget* frame = tx::ui::AfxGetMainWnd();
    if (frame == nullptr) return;
    const bool onTop = ONTOP != 0;
    if (frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    // Changing a window flag re-creates the native window and hides it.
    const QPoint position = frame->pos();
    const QSize size = frame->size();
    const bool visible = frame->isVisible();
    frame->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    frame->resize(size);
    frame->move(position);
    if (visible) frame->show();
}

void MainV::OnUpdateAlwaysOnTop(CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
    pCmdUI->SetCheck(ONTOP);
}

bool MainV::OnCmdMsg(uint32_t id, CCmdUI* pCmdUI) {
    return Dispatch<MainV>(this, kCommands, id, pCmdUI);
}

void MainV::WaitUntilApplied() {
    m_adapter->WaitUntilApplied();
}
