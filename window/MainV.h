#pragma once
// MainV, the program's one view: the search form that fills the main frame's
// client area. It holds the directory spec and the search string (combo boxes
// with five-entry histories), the SubDir, I, S, V and W check boxes, the four
// layout buttons C, N, H and L, the report list, the progress bar and the
// status line; it handles Search, Cancel Search and Always On Top and says when
// each is available; it loads its settings at each initial update and saves
// them when it is destroyed.
//
// It is the FormState the Search command hands the search as its sink, and the
// form registered in g_pMainV. The search drives the
// status line, the progress bar and the list through a WorkerAdapter, which
// carries its calls to the UI thread. Everything here runs on the UI thread.
//
// The shell makes it the frame's central widget, hands it the document
// (SetDocument), calls OnInitialUpdate at start-up and after New and Open,
// routes commands to OnCmdMsg before its own tables, and calls OnDestroy when
// the frame closes (the destructor does, if nobody did).
//
// Around the form of template 130: the report list grows with the window; a row can
// be opened at its line (double click, Enter, context menu) with the editor
// command of the profile's [Open] section, copied, or saved with the others
// (MainVResults.cpp); the File column can show paths below the searched
// directory; Return in a field searches and Escape cancels; View > "Skipped
// Files..." lists what the last search could not read (MainVSkipped.cpp),
// which the search itself passes over in silence. Window size,
// position, Full Paths and the editor command live in [Window] and [Open]
// (MainVWindowSettings.cpp).
#include <QDragEnterEvent>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/NameFilter.h"
#include "platform/NamedObjects.h"
#include "report/FormState.h"
#include "window/Framework.h"
#include "window/SearchSummary.h"
#include "window/SkippedFiles.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QRadioButton;
class Profile;
namespace tx::os {
class FileSystem;
}
namespace tx::rewrite {
class FileSystem;
class Replacer;
}  // namespace tx::rewrite
class QKeyEvent;
class GroupedResults;
class HitDelegate;
class QPlainTextEdit;
class QTimer;
class QTreeView;
class ResultsModel;
class ResultsView;
class WorkerAdapter;

// Direction of a data exchange.
enum class Exchange : bool { Load = false, Save = true };

class MainV : public QWidget, public FormState, public tx::ui::CCmdTarget {
    Q_OBJECT
  public:
    explicit MainV(QWidget* parent = nullptr);
    ~MainV() override;

    void SetDocument(tx::ui::CDocument* document) { m_pDocument = document; }

    // Save: the controls into the members; Load: the members into the controls.
    void UpdateData(Exchange direction = Exchange::Save);

    void OnInitialUpdate();
    // Ends a search of this process that still runs (cancel, answer its boxes,
    // wait for it), then saves the settings. Runs once; later calls do nothing.
    void OnDestroy();

    void OnSearch();
    void OnUpdateSearch(tx::ui::CCmdUI* pCmdUI);
    void OnCancelSearch();
    void OnUpdateCancelSearch(tx::ui::CCmdUI* pCmdUI);
    void OnAlwaysOnTop();
    void OnUpdateAlwaysOnTop(tx::ui::CCmdUI* pCmdUI);
    void OnBrowse();
    // The directory spec a drop stands for: a local file, or a folder with a
    // '/' after it; empty when it names no local path.
    static QString DroppedDirSpec(const QMimeData* data);

    void LoadSettings();
    void SaveSettings();
    // The [Window] and [Open] sections; LoadSettings and SaveSettings call them.
    void LoadWindowSettings(const Profile& profile);
    void SaveWindowSettings(Profile& profile);

    void OnSaveResults();
    void OnUpdateSaveResults(tx::ui::CCmdUI* pCmdUI);
    void OnFullPaths();
    void OnUpdateFullPaths(tx::ui::CCmdUI* pCmdUI);
    void OnEditorCommand();
    void OnUpdateEditorCommand(tx::ui::CCmdUI* pCmdUI);
    // View > "Group by File" and "Preview" (MainVGrouped.cpp, MainVPreview.cpp).
    void OnGroupByFile();
    void OnUpdateGroupByFile(tx::ui::CCmdUI* pCmdUI);
    void OnPreview();
    void OnUpdatePreview(tx::ui::CCmdUI* pCmdUI);
    // The row F4 (+1) or Shift+F4 (-1) goes to, selected and opened.
    void OpenNextRow(int step);
    // Edit > "Replace" (Ctrl+H): the "Replace With" field and check boxes on
    // the rows; "Replace Checked" rewrites the checked lines' files; "Undo
    // Replace" puts the last replace's files back (MainVReplace.cpp).
    void OnReplace();
    void OnUpdateReplace(tx::ui::CCmdUI* pCmdUI);
    void OnReplaceChecked();
    void OnUpdateReplaceChecked(tx::ui::CCmdUI* pCmdUI);
    void OnUndoReplace();
    void OnUpdateUndoReplace(tx::ui::CCmdUI* pCmdUI);
    // A replace or undo of this form runs.
    bool ReplaceRunning() const;
    // Replace Checked is making its plan, before its question.
    bool ReplacePlanning() const;
    // Why Replace Checked is not offered now; empty when it is.
    QString ReplaceRefusal() const;
    // Asks a yes-or-no question of a replace (a box unless a test replaces it).
    static std::function<bool(QWidget*, const QString& text, const QString& caption)>&
    ReplaceAsker();
    // View > "Skipped Files...": always available; an empty list says so.
    void OnSkippedFiles();
    void OnUpdateSkippedFiles(tx::ui::CCmdUI* pCmdUI);

    // What can be done with rows of the report.
    void OpenRow(int row);
    void OpenRowFolder(int row);
    void CopyRows(const QList<int>& rows);
    void CopyFullPath(int row);
    // One row as the command line prints it with full paths: its visible
    // cells joined by ':', the File cell as the file's absolute path.
    std::string RowText(int row) const;
    // Every row, one line each; false, with a box that says why, when the
    // file cannot be written.
    bool SaveResults(const QString& path);
    // Asks where Save Results writes (a file dialog unless a test replaces it);
    // empty to cancel.
    static std::function<QString(QWidget*)>& SaveFileAsker();

    bool OnCmdMsg(uint32_t id, tx::ui::CCmdUI* pCmdUI) override;
    void WaitUntilApplied() override;

    // On the search's workers: the last search's skipped entries start afresh
    // with it and gather what could not be read, without a word on screen.
    void BeginSearch() override;
    void RefusedFile(const FileRef& file, int32_t error) override;
    void RefusedDirectory(const FileRef& dir, int32_t error) override;
    void RunningOn(int32_t running, int32_t asked, int32_t error) override;
    const SkippedFiles& Skipped() const { return m_skipped; }
    // On the search's workers: the counts of the summary line (MainVSummary.cpp).
    void BeginFile(const FileRef& file) override;
    void EndFile(const FileRef& file, int64_t count) override;
    void EndSearch() override;
    void Ignored(std::string_view dir, uint64_t count, const std::vector<LeftOut>& why) override;
    // The Exclude field and the ignore-files box, as the Search command set
    // them for the search it started.
    const WalkFilter* Walking() const override { return &m_walk; }
    // Each row keeps its line's hash, so that a replace rewrites only lines
    // that are still as the search saw them.
    bool LineHashes() const override { return true; }

    QSize sizeHint() const override;

    // The controls, attached at construction.
    QLabel* m_wndStatusText = nullptr;  // 1015
    // What the last search found, beside its elapsed time; its skipped count
    // opens View > "Skipped Files...".
    QLabel* m_wndSummary = nullptr;
    QComboBox* m_wndDirCombo = nullptr;     // 1000
    QComboBox* m_wndSearchCombo = nullptr;  // 1013
    QLabel* m_wndReplaceLabel = nullptr;
    QComboBox* m_wndReplaceCombo = nullptr;
    QPushButton* m_wndReplaceButton = nullptr;
    bool m_bReplace = false;
    // Where the originals of a replace are kept; empty for the user's cache
    // directory. The disk a replace writes; null is the real one (tests put a
    // fake here).
    std::string m_strReplaceStore;
    tx::rewrite::FileSystem* m_pRewriteFs = nullptr;
    // The rows Replace Checked plans in one turn of the event loop.
    int32_t m_nPlanSlice = 32768;
    QProgressBar* m_wndProgressBar = nullptr;  // 1014
    ResultsView* m_wndResultsView = nullptr;   // 1002
    QPushButton* m_wndBrowse = nullptr;        // 1011
    QCheckBox* m_chkSubDir = nullptr;          // 1001
    // "Use ignore files": leave out what .gitignore and .ignore files name.
    QCheckBox* m_chkIgnoreFiles = nullptr;
    // File and folder patterns to leave out, separated by ';', with a
    // history of five of its own.
    QComboBox* m_wndExcludeCombo = nullptr;
    QCheckBox* m_chkI = nullptr;  // 1006
    QCheckBox* m_chkS = nullptr;  // 1008
    QCheckBox* m_chkV = nullptr;  // 1009
    QCheckBox* m_chkW = nullptr;
    QCheckBox* m_chkR = nullptr;
    QRadioButton* m_radC = nullptr;  // 1004
    QRadioButton* m_radN = nullptr;  // 1007
    QRadioButton* m_radH = nullptr;  // 1005
    QRadioButton* m_radL = nullptr;  // 1003

    std::string m_strStatus;
    int32_t ONTOP = 0;
    std::unique_ptr<tx::os::NamedEvent> m_hCancelEvent;
    // [Open] COMMAND; blank opens files in the desktop's default application.
    std::string m_strOpenCommand;
    bool m_bFullPaths = false;

    ResultsModel* Results() const { return m_model; }
    // The rows the search has sent to the list so far, whether or not the
    // event loop has shown them yet.
    uint64_t RowsSent() const;
    GroupedResults* Grouped() const { return m_grouped; }
    QTreeView* m_wndGroupedView = nullptr;
    QPlainTextEdit* m_wndPreview = nullptr;
    // Above the preview: the file and line it shows.
    QLabel* m_wndPreviewName = nullptr;
    bool m_bGroupByFile = false;
    bool m_bPreview = false;
    // The disk the next search reads; null is the real one. Tests put a fake
    // here to see what fails for root too.
    tx::os::FileSystem* m_pFileSystem = nullptr;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override { HandleDrop(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { HandleDrop(event); }
    void dropEvent(QDropEvent* event) override { HandleDrop(event); }
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    // A file or folder dropped on the form or the Directory field sets the
    // field; true when the event was one.
    bool HandleDrop(QEvent* event);
    void SetUpAccessibility();
    void SetUpKeys();
    // Runs Search or Cancel Search when its state says it is available.
    void RunIfEnabled(uint32_t id);
    // Moves the layout buttons' single tab stop to the checked one.
    void UpdateLayoutTabStop();
    void ShowRowMenu(int row, QPoint globalPos);
    // The searched directory as the walk names it, with its '/': what Full
    // Paths takes off the walked paths.
    void RememberSearchedDirectory();
    // Lays the controls below the list out for the current size.
    void LayOut();
    // The summary line: shown when a search ends, placed after the status
    // text, hidden when the next search starts.
    void CreateGroupedView();
    void CreatePreview();
    // Whether the rows show as the tree: Group by File over numbered lines.
    bool GroupedShown() const;
    // Shows the flat list or the tree, keeping the current row.
    void ShowResultsView();
    // The report row current in the list shown, -1 for none.
    int CurrentSourceRow() const;
    QList<int> SelectedSourceRows() const;
    void SelectSourceRow(int row);
    void SchedulePreview();
    void ShowPreview();
    // The rows changed under the preview: it shows nothing until a row is
    // current again.
    void ClearPreview();
    // The line a row's preview centres on: its own, or for a row without one
    // (the C and L layouts) the file's first line the last search reported.
    int64_t PreviewLine(int row, const std::string& path, std::string& error) const;
    // Column widths that fit what the list holds (MainVColumns.cpp).
    void SetUpColumnFit();
    bool WatchHeaderDrag(QObject* watched, QEvent* event);
    void MeasureRows(int first, int last);
    void RefitColumns();
    void ApplyColumnFit();
    void CreateSummary();
    void ShowSummary(const SearchCounts& counts);
    // The summary of the last search's counts, for the layout its rows show in.
    void ShowSummaryText();
    void HideSummary();
    void PlaceSummary();
    // A click on one layout button clears the other three, and shows the
    // last search's rows in that layout when they can be (MainVLayout.cpp).
    void OnLayoutClicked(QRadioButton* clicked);
    // At a search's end: what its rows can be shown as.
    void HoldRows();
    void ApplyLayoutToRows();

    // The replace (MainVReplace.cpp).
    void CreateReplaceBar();
    void UpdateReplaceButton();
    QRect PlaceReplaceBar(QRect list);
    std::unique_ptr<tx::rewrite::Replacer> MakeReplacer(const std::string& with) const;
    // On the search's workers: the size and time of a file with rows.
    void RememberFileKey(const FileRef& file);
    void ForgetFileKeys();
    void ToggleCheckedRows();
    bool ReplaceKey(QObject* watched, QKeyEvent* key);
    // Replace Checked's plan, a slice of rows a turn; then its question and
    // the job (false when it did not start).
    void PlanSlice();
    void DropReplacePlan();
    bool AskAndReplace();
    void StartReplaceJob();
    void PollReplaceJob();
    void CancelReplaceJob();
    // Cancels a replace or undo that runs and waits for it to end.
    void EndReplaceJob();
    void FinishReplaceJob();
    void RecoverInterruptedReplace();
    // The line as a replace would make it, with where its replacements stand
    // (in characters); empty when it would not change.
    QString ReplacedLine(const std::string& line, QList<QPair<int, int>>& marks) const;
    struct ReplaceState;
    std::shared_ptr<ReplaceState> m_replace;

    ResultsModel* m_model = nullptr;
    std::unique_ptr<WorkerAdapter> m_adapter;
    SkippedFiles m_skipped;
    tx::ui::CDocument* m_pDocument = nullptr;
    QSize m_templateSize;
    bool m_bDestroyed = false;
    bool m_bWindowPlaced = false;  // [Window] applied to the frame once
    std::string m_strSearchedDir;
    std::string m_strSearchedPattern;
    // What the last search looked for, as it counted a line.
    struct SearchedFor {
        std::string needle;
        CaseFold fold = CaseFold::No;
        Words words = Words::Any;
        bool invert = false;
        std::shared_ptr<const Matcher> regex;  // null: the needle
    };
    SearchedFor m_searchedFor;
    GroupedResults* m_grouped = nullptr;
    // Marks the hits in the tree's lines, as the list's delegate does.
    HitDelegate* m_groupedHits = nullptr;
    QTimer* m_previewTimer = nullptr;
    int m_previewRow = -1;
    // The rows of the last search are numbered lines (layout N).
    bool m_bRowsAreLines = false;
    // What the shown rows need: the digits of the widest line number, the
    // widest path in Full Paths and the byte length of the longest one.
    int m_widestPos = 0;
    int m_widestPath = 0;
    size_t m_longestPathBytes = 0;
    // Widths the user dragged, File, Pos and Count; 0 where none was.
    std::array<int, 3> m_userWidths{};
    bool m_bHeaderDrag = false;
    static constexpr int kFileColumn = 0, kPosColumn = 1, kCountColumn = 2;
    // The search's own counters, on its workers only (one call at a time).
    SearchCounts m_counts;
    // The last search's counts, as its summary says them.
    SearchCounts m_lastCounts;
    // What the rows of the last search are, once it has ended: lines (the H
    // and N layouts, which make every layout), files with their counts (C,
    // which make L too), files only (L), or a mix made by a layout changed
    // during the search, which only stay as they are.
    enum class HeldRows : uint8_t { None, Lines, Counts, Files, Mixed };
    HeldRows m_heldRows = HeldRows::None;
    // The layout a search started with, and the one its rows show in.
    LayoutFlags m_searchLayout;
    LayoutFlags m_shownLayout;
    // A layout was chosen that the rows held cannot show: it waits for the
    // next search.
    bool m_bLayoutWaits = false;
    // Template rectangles of the controls that follow the window's size.
    QRect m_resultsRect, m_progressRect, m_statusRect;
    QRect m_dirRect, m_searchRect, m_browseRect, m_subDirRect, m_ignoreFilesRect, m_excludeRect;
    // Of the search that runs or ran last: set by the Search command before
    // it starts one, read by its workers.
    WalkFilter m_walk;
    // 0 or 1, as the box was at the last exchange.
    int32_t IGNORE_FILES = 0;
    std::string m_strExclude;
    // A profile that cannot be read or written is said once a run, at start or
    // at exit, however often the settings are loaded.
    bool m_bProfileProblemShown = false;
};
