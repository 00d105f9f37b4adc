#pragma once
// Who runs which task when: the workers' queues of task ranges and stealing
// between them, the caps on what is held ahead of the head of the order, the
// workers' sleep and their wake-ups, turns on a shared descriptor table, and
// the end of the search (the last task, or a cancel).
//
// Workers take tasks from their own queue, its earliest range first (depth
// first, as the order goes), and when it is empty steal from the queue whose
// earliest range is earliest of all. A slot is claimed by one atomic exchange
// of its state, so the order can claim the slot it waits for and hand it to
// the first free worker (ClaimForHead). No lock is shared by every worker on
// the way of a task: each queue has its own, taken by its owner and the odd
// thief.
//
// Memory is bounded by caps on what is held for slots not yet at the head:
// rows and files read ahead. Above the soft caps (half the hard ones) a worker
// takes only the earliest work of all (the head's own task, or the earliest
// queue's earliest range: what the head comes to next); above the hard caps
// only the head's task; then it sleeps. A reader ahead of the head that passes
// the hard row cap waits inside its file, and meanwhile runs the head's task
// if nobody has taken it, so the head always moves (see WaitForRoom). Every
// sleeper has its own wake-up, and is woken alone. A sleeper sleeps until it
// is woken, with no clock of its own, but for the search's own thread: asleep,
// it polls the cancel every 10 ms (this process's flag and another's
// "CANCEL_SEARCH" wake nobody), and wakes every other sleeper when it finds one.
//
// Threads: every worker calls it at once; the constructor, SetTurns and
// OpenTasks run before the workers take tasks.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ReadBuffer.h"
#include "engine/Slots.h"
#include "engine/WorkQueue.h"
#include "platform/ThreadSafety.h"

class SearchSink;

namespace tx::pipeline {

// One worker's part of the scheduling. Each on cache lines of its own: the
// fields one worker writes at every task (its queue's lock and key) would
// otherwise share a line with those its neighbour reads at every look for one.
struct alignas(64) Worker {
    using Queue = WorkQueue<Slots>;
    explicit Worker(int i) : index(i) {}
    const int index;
    Queue queue;
    // Scratch: the other queues by the key of their earliest work.
    std::vector<std::pair<uint64_t, Worker*>> byKey;
    // Raised by whoever wakes this worker; it sleeps on it alone.
    std::atomic<uint32_t> signal{0};
    // Inside a file's scan, running the head's task meanwhile: its buffer.
    ReadBuffer spare;
    bool nested = false;
    // The last look for a task found a cap reached.
    bool capped = false;
    // Tasks other workers handed back to this one: they need a handle only
    // this worker's table has (HandBack).
    tx::os::Mutex returnedLock;
    std::vector<Node*> returned TX_GUARDED_BY(returnedLock);
    std::atomic<bool> anyReturned{false};
};

// What the scheduler asks of whoever runs the tasks.
class TaskRunner {
  public:
    // Runs `task` on `self` with `buffer`; false when the search is cancelled.
    virtual bool RunTask(Worker& self, Node& task, ReadBuffer& buffer) = 0;
    // Whether the directory handles of `w`'s table fill its share of the
    // descriptor limit: a directory is then left to the head's turn.
    virtual bool DirsFull(const Worker& w) = 0;
    // `self` waits for a turn: what it keeps open only for speed goes.
    virtual void WaitsForTurn(Worker& self) = 0;

  protected:
    ~TaskRunner() = default;
};

struct Limits {
    // Row bytes held for files not yet at the head before readers wait (more
    // for the pieces of a big file), and files read and not handed over.
    size_t rowCap = 0;
    size_t filesAhead = 0;
    // The search's buffer size, for a task run inside another's wait.
    int32_t readSize = 0;
    // This process's cancel request, and another's (polled on a clock; the
    // search's own, not a copy: it keeps what it opens for the next poll).
    const std::atomic<bool>* cancelFlag = nullptr;
    const std::function<bool()>* cancelRequested = nullptr;
};

class Scheduler {
  public:
    Scheduler(int threads, const Limits& limits, SearchSink& sink, TaskRunner& runner);
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler();

    int Threads() const { return static_cast<int>(m_workers.size()); }
    Worker& At(int index) { return *m_workers[static_cast<size_t>(index)]; }
    // The worker of the calling thread (set by Bind, on each worker's thread).
    Worker& Self();
    void Bind(int index);

    // Workers that share one table and would not all fit in it run tasks a
    // few at a time: a worker takes a turn (EnterTurn) before it looks for a
    // task and gives it back when the task has ended (LeaveTurn), so those
    // that run always have their descriptors. Without SetTurns, no turns.
    void SetTurns(int turns);
    // False when the search is over or cancelled.
    bool EnterTurn(Worker& self);
    void LeaveTurn();

    // Tasks pushed and not ended: `n` before the first task is taken.
    void OpenTasks(int64_t n) { m_open.store(n); }
    // The next task for `self`: the head's, then its own, then a neighbour's.
    // Null when the walk is over or cancelled.
    Node* Take(Worker& self);
    // `slots` become tasks in `self`'s queue.
    void Push(Worker& self, Slots* slots);
    // The task in hand has ended (after its slot is published).
    void EndTask();
    // `task` needs a handle only worker `opener`'s table has: it goes to that
    // worker, which runs it next (false: none but `self`).
    bool HandBack(Worker& self, Node& task, int opener);

    // The order waits at `node`, which nobody has taken: it is claimed for
    // the first free worker (a worker inside a file ahead of the head takes
    // it too). False when a worker took it first.
    bool ClaimForHead(Node& node);

    // Chunks of `file` of `bytes` were published (PushChunk).
    void Held(Node& file, size_t bytes) {
        m_held.fetch_add(bytes, std::memory_order_relaxed);
        file.held.fetch_add(static_cast<uint32_t>(bytes), std::memory_order_relaxed);
    }
    // A file's task has ended with it read (counted until it is handed over).
    void FileRead() { m_ahead.fetch_add(1, std::memory_order_relaxed); }
    // The order took `bytes` of `file`'s chunks, and with `counted` the file
    // done: whom the room that came lets go on is woken.
    void HandedOver(Node& file, size_t bytes, bool counted);
    // A reader of `file` ahead of the head waits here while the rows held
    // are above the hard cap; the head's reader, while its own rows are
    // more than the sink has taken (WaitForHeadRoom).
    void WaitForRoom(Node& file);
    void WaitForHeadRoom(Node& file);
    // Wakes worker `worker` (the one waiting in a slot, say).
    void Wake(int worker);
    // Wakes one sleeping worker, if any sleeps: an idle one first, else one
    // that waits inside a file (it may take the head's task).
    void WakeOne();
    // At the end: the queues' hold on their slots goes.
    void DropQueued();

    // Due: the outside cancel is polled when its turn has come (every 2 ms,
    // among all workers); Now: at once.
    enum class Poll { Due, Now };
    bool Cancelled(Poll poll = Poll::Due);
    // A cancel was found (by anyone); no poll.
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Stops the search as a cancel does.
    void StopAll();

  private:
    Node* TakeFrom(Slots& slots);
    // The order claimed `node` of `slots` for the head.
    void ClaimedByOrder(Slots& slots, Node& node);
    Node* TryTake(Worker& self);
    // A task handed back to `self`, or null.
    Node* TakeReturned(Worker& self);
    // Inside a file's scan: runs a task handed back to this worker, if any.
    bool RunReturnedInside(Worker& self);
    // Inside a file's scan: runs the head's task if it waits for a worker.
    bool RunHeadTaskInside(Worker& self);
    // Runs `task` inside the one `self` is running, in its spare buffer.
    void RunNested(Worker& self, Node& task);
    // Wakes `worker` if it sleeps, idle or inside a file.
    void WakeWorker(int worker);
    // Wakes one worker that waits inside a file, if any.
    void WakeInFile();
    // Wakes every sleeping worker, idle or paused in a file: the search is over.
    void WakeEveryone();
    // `self` sleeps until woken; `stillWaiting` is asked again after it is
    // registered, so no wake-up between the check and the sleep is lost.
    enum class Sleep { Idle, InFile };
    void SleepUntilWoken(Worker& self, Sleep kind, const std::function<bool()>& stillWaiting);
    // Room for work that is not the head's: below the soft caps (Soft) or the
    // hard ones (Hard).
    enum class Cap { Soft, Hard };
    bool Room(Cap cap, bool piece) const;
    // Row bytes that may be held before a reader ahead of the head is held
    // back. The pieces of a big file get more room, up to 16 MiB: they are one
    // file's rows, read by every worker at once, and at the small files' cap
    // the workers would wait on each other (512 MB file, common string: 80 ms
    // at 8 MiB, 180 ms at 2).
    size_t RowCap(bool piece) const {
        return piece ? std::min(m_limits.rowCap * 8, size_t{16} << 20) : m_limits.rowCap;
    }
    // The held bytes or files went down by `by` from `before`: wake whom the
    // room that came lets go on.
    void RoomFreed(size_t heldBefore, size_t heldNow, size_t aheadBefore);

    // Rows of the head file handed over and not yet taken by the sink before
    // its reader waits.
    static constexpr size_t kHeadHeld = size_t{4} << 20;
    // The longest the search's own thread sleeps before it polls the cancel:
    // every other worker may sleep too, and a cancel ends within 100 ms.
    static constexpr int kCancelPollMs = 10;

    const Limits m_limits;
    const std::function<bool()>& m_cancelRequested;
    SearchSink& m_sink;
    TaskRunner& m_runner;
    std::vector<std::unique_ptr<Worker>> m_workers;
    // INT32_MAX: no turns.
    int m_turns = INT32_MAX;
    std::atomic<int> m_turnsFree{INT32_MAX};
    // Raised by each turn given back and by the end: what waiters sleep on.
    std::atomic<uint32_t> m_turnEpoch{0};
    // Tasks pushed and not ended; the walk is over when none is left.
    std::atomic<int64_t> m_open{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cancelled{false};
    // The next moment (steady clock, ns) the outside cancel may be polled.
    std::atomic<int64_t> m_nextPoll{0};
    std::atomic<size_t> m_held{0};   // row bytes published and not yet handed over
    std::atomic<size_t> m_ahead{0};  // slots read and not yet handed over
    // The head's task, claimed by the order for the first free worker.
    std::atomic<Node*> m_headTask{nullptr};
    // Sleeping workers: the lock is taken only to fall asleep and to wake one.
    tx::os::Mutex m_sleepLock;
    std::vector<int> m_idle TX_GUARDED_BY(m_sleepLock);
    std::vector<int> m_inFile TX_GUARDED_BY(m_sleepLock);
    std::atomic<int> m_sleepers{0};
};

}  // namespace tx::pipeline
