#pragma once
// Where the search worker meets the window. MainV hands this object to the
// search as its status line, progress bar and report list (the typed report
// stream of report/ReportEvents.h). A call from the worker is queued under a
// mutex and returns at once: a batch of rows is copied into the queue as it
// is, records and one run of text bytes, under one lock. The UI thread drains
// the queue in order, in slices of at most ~15 ms, so the event loop never
// stalls however fast the rows come. Status text and progress are coalesced
// (the latest value wins: nothing in between was ever going to stay on
// screen), and so are repeated counts of one row with nothing queued between
// them (the C layout). Rows are published to the view in batches, one
// beginInsertRows per slice.
//
// A call made on the UI thread itself takes effect at once, after everything
// queued before it that it depends on: SetupColumns (at an initial update,
// maybe during a search) applies the queued width calls first and leaves the
// rows to the slices; other calls apply the whole queue first.
//
// WaitUntilApplied blocks the worker until everything it sent has been
// applied. The queue is bounded: a worker that runs far ahead of the window
// waits for room. Close (the form going away) discards what is queued and
// frees every waiting worker, so neither wait can outlive the window.
#include <QObject>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/FormState.h"

class QElapsedTimer;
class QLabel;
class QProgressBar;
class ResultsModel;
class ResultsView;

class WorkerAdapter : public QObject, public IStatusText, public IProgressBar, public IReportList {
    Q_OBJECT
  public:
    // Lives on the calling (UI) thread; the widgets and the model must outlive it.
    WorkerAdapter(QLabel* status, QProgressBar* progress, ResultsView* view, ResultsModel* model,
                  QObject* parent = nullptr);
    ~WorkerAdapter() override;

    // IStatusText, IProgressBar.
    void SetWindowText(std::string text) override;
    void SetRange(int32_t lower, int32_t upper) override;
    void SetPos(int32_t pos) override;

    // IReportList. Each waits for room while the queue is full (see below).
    void SetupColumns(std::span<const ColumnSetup> columns) override;
    void SetColumnWidths(const std::array<int32_t, kColumnCount>& widths) override;
    void Clear() override;
    void BeginFile(const FileBegan& file) override;
    void AddRows(std::span<const ReportRow> rows) override;
    void SetCount(int32_t row, int64_t count) override;

    // Worker: returns once every call made before it has been applied, or the
    // adapter is closed. On the UI thread it applies the queue at once.
    void WaitUntilApplied();
    // UI thread: from now on calls are dropped and nobody waits.
    void Close();
    // UI thread: applies everything queued now, without a time limit.
    void ApplyAll();
    // Any thread: the rows the worker has sent so far, applied or not.
    uint64_t RowsSent();

    // Gives the heap the last search's rows left free back to the system:
    // freed memory stays with the process otherwise, in the middle of its
    // heap and of the workers' arenas. The UI thread calls it once a search's
    // rows are dropped and once a search has ended.
    static void ReleaseFreedMemory();

    // How many rows and other calls may wait in the queue before the worker
    // waits for room.
    static constexpr size_t kQueueLimit = size_t{1} << 14;

  private:
    enum class Kind : uint8_t {
        None,  // taken out of the queue and applied ahead of it
        Clear,
        Widths,     // a: index into widths
        BeginFile,  // a: the file's id; text: name then path, b: the name's length
        AddRows,    // a: first of the rows, b: how many
        SetCount,   // a: the row, value: its count
    };
    struct Command {
        Kind kind = Kind::None;
        int32_t a = 0;
        int64_t b = 0;
        uint64_t textOffset = 0;
        uint64_t textLength = 0;
    };
    // A row as queued: its text in the queue's text.
    struct QueuedRow {
        FileId file;
        int64_t line;
        int64_t count;
        uint64_t textOffset;
        uint32_t textLength;
        // A long line's snip (ReportRow::snip) follows its text; 0: none.
        uint32_t snipLength = 0;
        uint64_t snipAt = 0;
        bool snipMore = false;
        uint64_t at = 0;
        uint64_t bytes = 0;
        uint64_t hash = 0;
    };
    // The calls waiting, in order, with what they carry.
    struct Queue {
        std::vector<Command> commands;
        std::vector<QueuedRow> rows;
        std::string text;
        std::vector<std::array<int32_t, kColumnCount>> widths;
        void Reset();
        bool Empty() const { return commands.empty(); }
    };
    struct Slots {
        std::optional<std::string> status;
        std::optional<std::pair<int32_t, int32_t>> range;
        std::optional<int32_t> pos;
    };

    bool OnUiThread() const;
    // Worker, under the lock: waits while the queue is full; false when closed.
    bool WaitForRoomLocked(std::unique_lock<std::mutex>& lock);
    // Under the lock: a call was queued; a drain is on its way.
    void QueuedLocked(std::unique_lock<std::mutex>& lock, size_t calls);
    void ScheduleLocked(std::unique_lock<std::mutex>& lock);
    // One slice on the UI thread; `budgetMs` < 0 means no limit.
    void Drain(int budgetMs);
    // Applies the batch's command `command`, from its row `from` on, until the
    // budget runs out; returns the rows applied (all of them when done).
    int64_t Apply(const Command& command, int64_t from, const QElapsedTimer* clock, int budgetMs);
    void ApplyWidths(const std::array<int32_t, kColumnCount>& widths);
    // UI thread: applies, in order, the width calls still queued.
    void ApplyColumnCalls();
    void ApplySlots(Slots& pending);
    uint32_t ModelFile(FileId file) const;

    QLabel* m_status;
    QProgressBar* m_progress;
    ResultsView* m_view;
    ResultsModel* m_model;

    std::mutex m_mutex;
    std::condition_variable m_roomCv;
    std::condition_variable m_appliedCv;
    Queue m_queue;
    size_t m_queuedCalls = 0;  // rows and other calls in m_queue, counted against the limit
    Slots m_slots;
    bool m_closed = false;
    bool m_scheduled = false;
    bool m_columnCallsQueued = false;  // some may wait in the queue or batch
    uint64_t m_sent = 0;               // calls accepted so far
    uint64_t m_rowsSent = 0;           // rows among them
    uint64_t m_applied = 0;            // of those, how many have taken effect

    // UI thread only: the part of the queue being applied across slices.
    Queue m_batch;
    size_t m_batchNext = 0;
    int64_t m_batchRow = 0;  // rows of the command in hand already applied
    Slots m_batchSlots;
    uint64_t m_batchSent = 0;
    // The model's file of each file id of this search.
    std::vector<uint32_t> m_files;
};
