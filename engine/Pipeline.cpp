// The workers of the pipeline: each takes a task (list a directory, scan a
// file or a piece of one) from the scheduler, does it, and asks the order to
// go on when it was the head; and the descriptor tables they open in.
#include "engine/Pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "platform/FileFacts.h"
#include "platform/LastError.h"
#include "platform/ThreadFiles.h"
#include "platform/WorkerThread.h"

// One worker's descriptor table, as the others use it; on cache lines of its
// own, as the workers are.
struct alignas(64) Pipeline::Table {
    // The thread it runs on, set before its first task, and whether its
    // descriptor table is its own (set before that).
    std::atomic<int> tid{0};
    std::atomic<bool> ownTable{false};
    // Handles of this worker's table that others are done with: only it may
    // close them (CloseBuried, before each task and at its end).
    tx::os::Mutex buriedLock;
    std::vector<int> buried TX_GUARDED_BY(buriedLock);
    std::atomic<bool> anyBuried{false};
    // Other workers' directories, opened again in this worker's table: the
    // files of one directory are mostly taken by few workers, one after
    // another, so a few make most openings again needless.
    struct Borrowed {
        const Slots* slots = nullptr;
        uint64_t id = 0;
        uint64_t used = 0;
        tx::os::DirCursor cursor;
    };
    std::array<Borrowed, 16> borrowed;
    uint64_t uses = 0;
    // Directories this worker listed whose handles are still open in its
    // own table (see DirsHeld).
    mutable std::atomic<int> dirsHeld{0};
};

namespace {

// A thread sanitizer takes descriptor numbers to be the process's: the same
// number in two tables would look like one descriptor raced for.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnTablesBuilt = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kOwnTablesBuilt = false;
#else
constexpr bool kOwnTablesBuilt = true;
#endif
#else
constexpr bool kOwnTablesBuilt = true;
#endif

// Whether this system lets a thread open another's descriptors again, and
// what opens is the same file: a /proc of another PID namespace opens another
// process's.
bool CanReopen(const tx::os::DirCursor* cwd) {
    if (!tx::os::ProcIsOurs()) return false;
    const int probe = cwd != nullptr && cwd->IsValid() ? cwd->Fd() : STDERR_FILENO;
    const int fd =
        tx::os::ReopenFromThread(tx::os::ThreadId(), probe, O_PATH, tx::os::IdentityOf(probe));
    if (fd < 0) return false;
    tx::os::CloseDescriptor(fd);
    return true;
}

// Borrowed handles each worker keeps under the descriptor limit: a few
// hundred descriptors shared by 16 tables of 16 borrowed ones each leave no
// room for the files themselves.
size_t BorrowedToKeep() {
    const int64_t limit = tx::os::DescriptorLimit();
    if (limit < 0) return 16;
    return std::clamp<size_t>(static_cast<size_t>(limit) / 64, 1, 16);
}

bool OutOfDescriptors(int32_t error) {
    return error == EMFILE || error == ENFILE;
}

}  // namespace

std::atomic<int>& Pipeline::DirsHeld(const Worker& w) {
    const Table& t = TableOf(w);
    return t.ownTable.load(std::memory_order_relaxed) ? t.dirsHeld : m_sharedDirsHeld;
}

bool Pipeline::DirsFull(const Worker& w) {
    const int budget =
        TableOf(w).ownTable.load(std::memory_order_relaxed) ? m_ownDirBudget : m_sharedDirBudget;
    return DirsHeld(w).load(std::memory_order_relaxed) >= budget;
}

void Pipeline::OpenerOf(Slots& slots, const Worker& self) {
    slots.opener = self.index;
    if (!slots.pieces) {
        auto& dir = static_cast<DirSlots&>(slots);
        // Another table's reopen is checked against what the opener sees.
        if (m_ownTables && dir.ownCursor) dir.ownCursor->Identify();
        if (dir.ownCursor) DirsHeld(self).fetch_add(1, std::memory_order_relaxed);
        // A directory opened again by path lies in no worker's table.
        if (dir.byPath) slots.opener = -1;
    }
    slots.handles = this;
    slots.id = m_slotsMade.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool Pipeline::SameTable(const Worker& self, int opener) const {
    if (!m_ownTables || opener < 0 || opener == self.index) return true;
    return !TableOf(self).ownTable.load(std::memory_order_relaxed) &&
           !m_tables[static_cast<size_t>(opener)]->ownTable.load(std::memory_order_relaxed);
}

void Pipeline::DropBorrowed(Worker& self, const tx::os::DirCursor* keep) {
    for (Table::Borrowed& b : TableOf(self).borrowed) {
        if (&b.cursor != keep) b = Table::Borrowed{};
    }
}

const tx::os::DirCursor* Pipeline::CursorFor(Worker& self, const DirSlots& slots) {
    const tx::os::DirCursor* byPath = slots.byPath.get();
    if (byPath == nullptr && SameTable(self, slots.opener)) return slots.cursor;
    Table& table = TableOf(self);
    Table::Borrowed* oldest = &table.borrowed[0];
    for (size_t i = 0; i < m_borrowKept; ++i) {
        Table::Borrowed& b = table.borrowed[i];
        if (b.slots == &slots && b.id == slots.id) {
            b.used = ++table.uses;
            return &b.cursor;
        }
        if (b.used < oldest->used) oldest = &b;
    }
    // The opener's handle stays open while this task is to use it: the task
    // has not yet told the slots it is done with it (CursorUsed).
    const int tid =
        byPath != nullptr
            ? 0
            : m_tables[static_cast<size_t>(slots.opener)]->tid.load(std::memory_order_relaxed);
    tx::os::DirCursor again;
    auto reopen = [&] {
        return byPath != nullptr ? byPath->ReopenedByPath(again)
                                 : slots.cursor->ReopenedFrom(tid, again);
    };
    if (!reopen()) {
        if (!OutOfDescriptors(tx::os::GetLastError())) return nullptr;
        // The cache first: its handles are only kept for speed.
        DropBorrowed(self);
        CloseBuried(self);
        if (!reopen()) return nullptr;
    }
    oldest->slots = &slots;
    oldest->id = slots.id;
    oldest->used = ++table.uses;
    oldest->cursor = std::move(again);  // the one it replaces is this table's
    return &oldest->cursor;
}

tx::os::File Pipeline::WholeFor(Worker& self, const PieceSlots& pieces) {
    // The file stays open in its opener's table until the pieces are freed,
    // which is after every piece's task has ended: a worker on that table
    // reads through that descriptor itself.
    if (SameTable(self, pieces.opener)) return pieces.whole->Borrowed();
    const int tid =
        m_tables[static_cast<size_t>(pieces.opener)]->tid.load(std::memory_order_relaxed);
    tx::os::File again = pieces.whole->ReopenedFrom(tid);
    if (!again.IsOpen() && OutOfDescriptors(tx::os::GetLastError())) {
        DropBorrowed(self);
        CloseBuried(self);
        again = pieces.whole->ReopenedFrom(tid);
    }
    return again;
}

void Pipeline::Bury(int opener, int fd) {
    if (fd < 0) return;
    Table* w = opener >= 0 ? m_tables[static_cast<size_t>(opener)].get() : nullptr;
    if (!m_ownTables || w == nullptr ||
        w->tid.load(std::memory_order_relaxed) == tx::os::ThreadId()) {
        tx::os::CloseDescriptor(fd);
        return;
    }
    // A worker whose thread has ended took its table with it: what is buried
    // for it then is never closed by anyone, and need not be.
    // A worker left on the shared table closes what another such one opened.
    if (!w->ownTable.load(std::memory_order_relaxed) && !tx::os::OnOwnDescriptorTable()) {
        tx::os::CloseDescriptor(fd);
        return;
    }
    tx::os::MutexLock lock(w->buriedLock);
    w->buried.push_back(fd);
    w->anyBuried.store(true, std::memory_order_release);
}

void Pipeline::CloseBuried(Worker& worker) {
    Table& self = TableOf(worker);
    if (!self.anyBuried.load(std::memory_order_acquire)) return;
    std::vector<int> fds;
    {
        tx::os::MutexLock lock(self.buriedLock);
        fds.swap(self.buried);
        self.anyBuried.store(false, std::memory_order_relaxed);
    }
    for (int fd : fds) tx::os::CloseDescriptor(fd);
}

void Pipeline::ReleaseCursor(DirSlots& slots) {
    if (slots.ownCursor) {
        Bury(slots.opener, slots.ownCursor->Release());
        slots.ownCursor.reset();
        if (slots.opener < 0) return;
        const Worker& opener = m_sched.At(slots.opener);
        // A worker may be waiting for room for a directory in that table.
        const bool wasFull = DirsFull(opener);
        DirsHeld(opener).fetch_sub(1, std::memory_order_relaxed);
        if (wasFull) m_sched.WakeOne();
    }
}

Pipeline::Pipeline(const WalkParams& params, SearchSink& sink)
    : m_params(params),
      m_sink(sink),
      m_fs(*params.fs),
      m_threads(params.threads > 0 ? params.threads : 1),
      m_sched(m_threads,
              tx::pipeline::Limits{params.rowCap, params.filesAhead, params.readSize,
                                   params.cancelFlag, &params.cancelRequested},
              sink, *this),
      m_order(sink, m_sched, m_top),
      m_scan(params, sink, m_threads, m_sched, m_order, *this, m_top, m_rootPath) {
    for (int i = 0; i < m_threads; ++i) m_tables.push_back(std::make_unique<Table>());
    // TRAWLEX_SHARED_FDS=1 keeps one table for all, to measure the other way.
    const char* shared = std::getenv("TRAWLEX_SHARED_FDS");
    m_ownTables = kOwnTablesBuilt && m_threads > 1 && (shared == nullptr || *shared != '1') &&
                  CanReopen(params.cwd);
    m_borrowKept = BorrowedToKeep();
}

void Pipeline::DirBudgets() {
    const int64_t limit = tx::os::DescriptorLimit();
    if (limit < 0 || limit >= 4096) return;
    // What is open already is in every table (the copies start from it).
    const int most = static_cast<int>(limit);
    const int open = tx::os::OpenDescriptorsBelow(most);
    // Beside its directories, each worker has a file, a listing and a
    // piece's handle open at a time, and its borrowed directories; two more
    // to spare (a directory entered and listed holds two at once).
    m_budgeted = true;
    const int room = most - open;
    const int each = 3 + static_cast<int>(m_borrowKept);
    m_ownDirBudget = std::max(0, room - each - 2);
    m_sharedDirBudget = std::max(0, room - 4 * m_threads - 2);
    if (m_ownTables || m_threads == 1) return;
    // On one shared table a worker in a task holds up to six at once: a
    // directory being entered and listed, its parent opened again, an ignore
    // file; or a file it waits in while it runs the head's task. Workers
    // beyond what fits take turns.
    constexpr int kPerWorker = 6;
    const int fit = std::max(1, (room - 2) / kPerWorker);
    if (fit >= m_threads) return;
    m_sched.SetTurns(fit);
    m_sharedDirBudget = std::max(0, room - kPerWorker * fit - 2);
}

Pipeline::~Pipeline() {
    // The queues' hold on their slots goes with them.
    m_sched.DropQueued();
    // What was buried for the search's own thread lies in the process's table.
    Table& first = *m_tables[0];
    tx::os::MutexLock lock(first.buriedLock);
    for (int fd : first.buried) tx::os::CloseDescriptor(fd);
}

void Pipeline::Run() {
    // The named event's handle, kept for the next poll, serves a worker with a
    // table of its own only when it was open before the copy: this first poll
    // opens it before any worker copies the table.
    if (m_ownTables && m_params.cancelRequested && m_params.cancelRequested()) m_sched.StopAll();
    // What is open now is in every table.
    DirBudgets();

    // The search's own thread is the first worker: one thread is the search of
    // one thread, with no hand-over between threads. The others start before
    // the first task exists (they sleep until it comes), so a refusal is told
    // to the sink while nobody else calls it; the search then runs on the
    // threads it has, as completely.
    std::vector<std::thread> others;
    others.reserve(static_cast<size_t>(m_threads - 1));
    int refused = 0;
    for (int i = 1; i < m_threads; ++i) {
        std::thread t;
        auto job = [this, i] { Work(i); };
        if (!tx::os::StartThread(t, job, refused)) break;
        others.push_back(std::move(t));
    }
    m_running = 1 + static_cast<int>(others.size());
    if (m_running < m_threads) {
        // The workers that never started have left already.
        const int missing = m_threads - m_running;
        if (m_leaving.fetch_add(missing, std::memory_order_acq_rel) + missing == m_threads) {
            m_leaving.notify_all();
        }
        m_sink.RunningOn(m_running, m_threads, refused);
    }
    if (m_budgeted && m_ownTables) {
        // Woken by each started worker once its table is copied (or refused),
        // which is the first thing it does and needs nobody: a cancel meanwhile
        // is seen by the walk's first poll.
        for (int n = m_copied.load(); n < m_running - 1; n = m_copied.load()) m_copied.wait(n);
    }

    MakeRoot();
    m_order.Start(m_rootPath, m_pattern);
    m_sched.OpenTasks(1);
    // The order claims the root, the first task, for the first free worker;
    // through Deliver, as a worker asks it: that worker may list the root and
    // ask the order to go on before this call has let go of it.
    m_order.Deliver();

    Work(0);
    for (std::thread& t : others) t.join();

    // Every task has ended: what is left of the order is ready (or cancelled).
    m_order.Finish();
    CloseBuried(m_sched.At(0));
}

void Pipeline::Work(int self) {
    m_sched.Bind(self);
    Worker& me = m_sched.At(self);
    Table& table = TableOf(me);
    // A worker's table is copied before it opens anything, so what the search
    // was given open (its directory, the output) is open in it too.
    // Refused (a sandbox's filter, say), it stays on the shared table, where
    // nothing needs opening again.
    if (self > 0 && m_ownTables && tx::os::OwnDescriptorTable()) {
        table.ownTable.store(true, std::memory_order_relaxed);
    }
    if (self > 0) {
        m_copied.fetch_add(1);
        m_copied.notify_all();
    }
    table.tid.store(tx::os::ThreadId(), std::memory_order_relaxed);
    ReadBuffer buffer(static_cast<size_t>(m_params.readSize));
    while (m_sched.EnterTurn(me)) {
        Node* task = m_sched.Take(me);
        if (task != nullptr) CloseBuried(me);
        const bool more = task != nullptr && RunTask(me, *task, buffer);
        m_sched.LeaveTurn();
        if (!more) break;
    }
    CloseBuried(me);
    // The borrowed handles are this table's: closed here, not where the
    // workers are freed.
    for (Table::Borrowed& b : table.borrowed) b = Table::Borrowed{};
    if (!m_ownTables) return;
    // Woken by: the last worker to leave (it leaves after every other one
    // left its loop, on the walk's end or on a cancel, both of which every
    // worker sees, waking if it sleeps). Nothing is reopened from a worker's
    // table after every worker has left its loop.
    if (m_leaving.fetch_add(1, std::memory_order_acq_rel) + 1 == m_threads) {
        m_leaving.notify_all();
    } else {
        for (int n = m_leaving.load(std::memory_order_acquire); n < m_threads;
             n = m_leaving.load(std::memory_order_acquire)) {
            m_leaving.wait(n, std::memory_order_acquire);
        }
    }
    // The copy still holds what was open when it was made ("SEARCH_RUNNING"'s
    // lock among them), and would hold it past the join of this thread.
    if (table.ownTable.load(std::memory_order_relaxed)) tx::os::CloseOwnTable();
}

bool Pipeline::RunTask(Worker& self, Node& task, ReadBuffer& buffer) {
    // Once its slot is published, a node may be handed over at any moment.
    const NodeType type = task.type;
    Slots& in = *task.in;
    // A handle of another worker's table that cannot be opened again in this
    // one (a /proc that refuses or lies, the descriptor limit, a file whose
    // permissions changed since it was opened) is that worker's to use: the
    // task goes back to it, never lost.
    if (type == NodeType::Piece) {
        const tx::os::File whole = WholeFor(self, task.Pieces());
        if (!whole.IsOpen() && m_sched.HandBack(self, task, in.opener)) return true;
        m_scan.ScanPiece(task, whole, buffer);
    } else if (!SameTable(self, in.opener) && CursorFor(self, task.Listing()) == nullptr &&
               m_sched.HandBack(self, task, in.opener)) {
        return true;
    } else if (type == NodeType::Dir) {
        ListDir(self, task);
    } else {
        m_scan.ScanFile(self, task, buffer);
    }
    // Polled after every file, as the walk polls after every entry.
    return type == NodeType::Dir || !Cancelled();
}
