#pragma once
// Where the search worker meets the window. MainV hands this object to the
// search as its status line, progress bar and report list. A call from the
// worker is queued under a mutex and returns at once; the UI thread drains the
// queue in order, in slices of at most ~15 ms, so the event loop never stalls
// however fast the rows come. Only status text and progress are coalesced
// (the latest value wins: nothing in between was ever going to stay on
// screen), and so are repeated writes of one cell with nothing queued between
// them (the Count cell of the C layout). A line's row comes with its cells and
// its file in one queued call. Rows are published to the view in batches, one
// beginInsertRows per slice.
//
// A call made on the UI thread itself takes effect at once, after everything
// queued before it that it depends on: the column calls of SetupColumns (at an
// initial update, maybe during a search) apply the queued column calls first
// and leave the rows to the slices; other calls apply the whole queue first.
//
// WaitUntilApplied blocks the worker until everything it sent has been
// applied. The queue is bounded: a worker that runs far ahead of the window
// waits for room. Close (the form going away) discards what is queued and
// frees every waiting worker, so neither wait can outlive the window.
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "report/FormState.h"

class QLabel;
class QProgressBar;
class ResultsModel;
class ResultsView;

class WorkerAdapter : public QObject, public IStatusText, public IProgressBar, public IResultsList {
    Q_OBJECT
  public:
    // Lives on the calling (UI) thread; the widgets and the model must outlive it.
    WorkerAdapter(QLabel* status, QProgressBar* progress, ResultsView* view, ResultsModel* model,
                  QObject* parent = nullptr);
    ~WorkerAdapter() override;

    void SetWindowText(std::string text) override;
    void SetRange(int32_t lower, int32_t upper) override;
    void SetPos(int32_t pos) override;
    void DeleteAllItems() override;
    bool DeleteColumn(int32_t column) override;
    void InsertColumn(int32_t index, std::string title, int32_t width) override;
    int32_t InsertItem(std::string text, std::string path) override;
    // One queued call for a row and its three cells, not four.
    int32_t InsertLineRow(std::string_view text, std::string_view path, std::string_view count,
                          std::string_view pos, std::string_view line) override;
    void SetItemText(int32_t row, int32_t subItem, std::string text) override;
    void SetColumnWidth(int32_t column, int32_t width) override;

    // Worker: returns once every call made before it has been applied, or the
    // adapter is closed. On the UI thread it applies the queue at once.
    void WaitUntilApplied();
    // UI thread: from now on calls are dropped and nobody waits.
    void Close();
    // UI thread: applies everything queued now, without a time limit.
    void ApplyAll();

    // How many calls may wait in the queue before the worker waits for room.
    static constexpr size_t kQueueLimit = size_t{1} << 18;

  private:
    enum class Kind : uint8_t {
        None,  // taken out of the queue and applied ahead of it
        DeleteAll,
        DeleteColumn,
        InsertColumn,
        InsertItem,
        InsertLineRow,  // text, path, and in cells: Count, Pos and Line back to back
        SetText,
        Width
    };
    struct Command {
        explicit Command(Kind k, int32_t first = 0, int32_t second = 0, std::string t = {},
                         std::string p = {})
            : kind(k), a(first), b(second), text(std::move(t)), path(std::move(p)) {}
        Kind kind;
        int32_t a;  // row or column
        int32_t b;  // sub-item or width
        std::string text;
        std::string path;   // a new row's file
        std::string cells;  // InsertLineRow's cells
        uint8_t countLength = 0;
        uint8_t posLength = 0;
    };
    struct Slots {
        std::optional<std::string> status;
        std::optional<std::pair<int32_t, int32_t>> range;
        std::optional<int32_t> pos;
    };

    bool OnUiThread() const;
    // Queues `command` (worker) and makes sure a drain is on its way.
    void Enqueue(Command command);
    void ScheduleLocked(std::unique_lock<std::mutex>& lock);
    // One slice on the UI thread; `budgetMs` < 0 means no limit.
    void Drain(int budgetMs);
    void Apply(const Command& command);
    // UI thread: applies, in order, the column calls still queued.
    void ApplyColumnCalls();
    void ApplySlots(Slots& pending);

    QLabel* m_status;
    QProgressBar* m_progress;
    ResultsView* m_view;
    ResultsModel* m_model;

    std::mutex m_mutex;
    std::condition_variable m_roomCv;
    std::condition_variable m_appliedCv;
    std::vector<Command> m_queue;
    size_t m_queuedCalls = 0;  // the calls m_queue stands for, counted against the limit
    Slots m_slots;
    bool m_closed = false;
    bool m_scheduled = false;
    bool m_columnCallsQueued = false;  // some may wait in the queue or batch
    uint64_t m_sent = 0;               // calls accepted so far
    uint64_t m_applied = 0;            // of those, how many have taken effect
    // What the list will hold once the queue is applied, so InsertItem and
    // DeleteColumn can answer at once.
    int32_t m_rowsAhead = 0;
    int32_t m_columnsAhead = 0;

    // UI thread only: the part of the queue being applied across slices.
    std::vector<Command> m_batch;
    size_t m_batchNext = 0;
    Slots m_batchSlots;
    uint64_t m_batchSent = 0;
};
