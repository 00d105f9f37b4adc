// The workers of the pipeline: each takes a task (list a directory, scan a
// file or a piece of one) from the head of the order, its own queue or a
// neighbour's, does it, and asks the order to go on when it was the head.
#include "engine/Pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/WorkQueue.h"
#include "platform/FileFacts.h"
#include "platform/Futex.h"
#include "platform/LastError.h"
#include "platform/ThreadFiles.h"
#include "platform/WorkerThread.h"

struct Pipeline::Worker {
    using Queue = WorkQueue<Slots>;
    explicit Worker(int i) : index(i) {}
    const int index;
    Queue queue;
    // Scratch: the other queues by the key of their earliest work.
    std::vector<std::pair<uint64_t, Worker*>> byKey;
    // Raised by whoever wakes this worker; it sleeps on it alone.
    std::atomic<uint32_t> signal{0};
    // Inside a file's scan, running the head's task meanwhile: its buffer.
    std::vector<char> spare;
    bool nested = false;
    // The last look for a task found a cap reached.
    bool capped = false;
    // The thread it runs on, set before its first task, and whether its
    // descriptor table is its own (set before that).
    std::atomic<int> tid{0};
    std::atomic<bool> ownTable{false};
    // Tasks other workers handed back to this one: they need a handle only
    // this worker's table has (HandBack).
    std::mutex returnedLock;
    std::vector<Node*> returned;
    std::atomic<bool> anyReturned{false};
    // Handles of this worker's table that others are done with: only it may
    // close them (CloseBuried, before each task and at its end).
    std::mutex buriedLock;
    std::vector<int> buried;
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

thread_local int t_worker = -1;

// Looks again before a worker sleeps, each after 64 pauses (about 20 us in
// all on a current x86).
constexpr int kSpins = 16;

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

Pipeline::Node::~Node() {
    if (kids != nullptr) Slots::Unref(kids);
    for (ChunkLink* l = rows.load(std::memory_order_relaxed); l != nullptr;) {
        ChunkLink* next = l->next;
        delete l;
        l = next;
    }
}

void Pipeline::Slots::Unref(Slots* s) {
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

void Pipeline::Slots::CursorUsed() {
    if (cursorUsers.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (pipeline != nullptr) {
        pipeline->ReleaseCursor(*this);
    } else {
        ownCursor.reset();
    }
}

Pipeline::Slots::~Slots() {
    if (pipeline == nullptr) return;
    pipeline->ReleaseCursor(*this);
    if (whole) pipeline->Bury(opener, whole->Release());
}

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
    return w.ownTable.load(std::memory_order_relaxed) ? w.dirsHeld : m_sharedDirsHeld;
}

bool Pipeline::DirsFull(const Worker& w) {
    const int budget =
        w.ownTable.load(std::memory_order_relaxed) ? m_ownDirBudget : m_sharedDirBudget;
    return DirsHeld(w).load(std::memory_order_relaxed) >= budget;
}

void Pipeline::OpenerOf(Slots& slots, const Worker& self) {
    // Another table's reopen is checked against what the opener sees.
    if (m_ownTables && slots.ownCursor) slots.ownCursor->Identify();
    if (slots.ownCursor) DirsHeld(self).fetch_add(1, std::memory_order_relaxed);
    // A directory opened again by path lies in no worker's table.
    slots.opener = slots.byPath ? -1 : self.index;
    slots.pipeline = this;
    slots.id = m_slotsMade.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool Pipeline::SameTable(const Worker& self, int opener) const {
    if (!m_ownTables || opener < 0 || opener == self.index) return true;
    return !self.ownTable.load(std::memory_order_relaxed) &&
           !m_workers[static_cast<size_t>(opener)]->ownTable.load(std::memory_order_relaxed);
}

void Pipeline::DropBorrowed(Worker& self, const tx::os::DirCursor* keep) {
    for (Worker::Borrowed& b : self.borrowed) {
        if (&b.cursor != keep) b = Worker::Borrowed{};
    }
}

const tx::os::DirCursor* Pipeline::CursorFor(Worker& self, const Slots& slots) {
    const tx::os::DirCursor* byPath = slots.byPath.get();
    if (byPath == nullptr && SameTable(self, slots.opener)) return slots.cursor;
    Worker::Borrowed* oldest = &self.borrowed[0];
    for (size_t i = 0; i < m_borrowKept; ++i) {
        Worker::Borrowed& b = self.borrowed[i];
        if (b.slots == &slots && b.id == slots.id) {
            b.used = ++self.uses;
            return &b.cursor;
        }
        if (b.used < oldest->used) oldest = &b;
    }
    // The opener's handle stays open while this task is to use it: the task
    // has not yet told the slots it is done with it (CursorUsed).
    const int tid =
        byPath != nullptr
            ? 0
            : m_workers[static_cast<size_t>(slots.opener)]->tid.load(std::memory_order_relaxed);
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
    oldest->used = ++self.uses;
    oldest->cursor = std::move(again);  // the one it replaces is this table's
    return &oldest->cursor;
}

tx::os::File Pipeline::WholeFor(Worker& self, const Slots& pieces) {
    // The file stays open in its opener's table until the pieces are freed,
    // which is after every piece's task has ended: a worker on that table
    // reads through that descriptor itself.
    if (SameTable(self, pieces.opener)) return pieces.whole->Borrowed();
    const int tid =
        m_workers[static_cast<size_t>(pieces.opener)]->tid.load(std::memory_order_relaxed);
    tx::os::File again = pieces.whole->ReopenedFrom(tid);
    if (!again.IsOpen() && OutOfDescriptors(tx::os::GetLastError())) {
        DropBorrowed(self);
        CloseBuried(self);
        again = pieces.whole->ReopenedFrom(tid);
    }
    return again;
}

bool Pipeline::HandBack(Worker& self, Node& task, int opener) {
    if (opener < 0 || opener == self.index) return false;
    Worker& w = *m_workers[static_cast<size_t>(opener)];
    {
        std::lock_guard lock(w.returnedLock);
        w.returned.push_back(&task);
        w.anyReturned.store(true, std::memory_order_release);
    }
    WakeWorker(opener);
    return true;
}

Pipeline::Node* Pipeline::TakeReturned(Worker& self) {
    if (!self.anyReturned.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(self.returnedLock);
    if (self.returned.empty()) return nullptr;
    Node* task = self.returned.back();
    self.returned.pop_back();
    self.anyReturned.store(!self.returned.empty(), std::memory_order_release);
    return task;
}

void Pipeline::Bury(int opener, int fd) {
    if (fd < 0) return;
    Worker* w = opener >= 0 ? m_workers[static_cast<size_t>(opener)].get() : nullptr;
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
    std::lock_guard lock(w->buriedLock);
    w->buried.push_back(fd);
    w->anyBuried.store(true, std::memory_order_release);
}

void Pipeline::CloseBuried(Worker& self) {
    if (!self.anyBuried.load(std::memory_order_acquire)) return;
    std::vector<int> fds;
    {
        std::lock_guard lock(self.buriedLock);
        fds.swap(self.buried);
        self.anyBuried.store(false, std::memory_order_relaxed);
    }
    for (int fd : fds) tx::os::CloseDescriptor(fd);
}

void Pipeline::ReleaseCursor(Slots& slots) {
    if (slots.ownCursor) {
        Bury(slots.opener, slots.ownCursor->Release());
        slots.ownCursor.reset();
        if (slots.opener < 0) return;
        const Worker& opener = *m_workers[static_cast<size_t>(slots.opener)];
        // A worker may be waiting for room for a directory in that table.
        const bool wasFull = DirsFull(opener);
        DirsHeld(opener).fetch_sub(1, std::memory_order_relaxed);
        if (wasFull) WakeOne();
    }
}

Pipeline::Pipeline(const WalkParams& params, SearchSink& sink)
    : m_params(params),
      m_sink(sink),
      m_fs(*params.fs),
      m_search(params.search, params.regex, sink.WholeLines(), sink.RawLines()),
      m_threads(params.threads > 0 ? params.threads : 1),
      m_printsRows(m_threads > 1 && sink.PrintsRows()) {
    for (int i = 0; i < m_threads; ++i) {
        m_workers.push_back(std::make_unique<Worker>(i));
        m_workers.back()->byKey.reserve(static_cast<size_t>(m_threads));
    }
    m_idle.reserve(static_cast<size_t>(m_threads));
    m_inFile.reserve(static_cast<size_t>(m_threads));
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
    m_turns = fit;
    m_turnsFree.store(fit);
    m_sharedDirBudget = std::max(0, room - kPerWorker * fit - 2);
}

Pipeline::~Pipeline() {
    // The queues' hold on their slots goes with them.
    for (auto& w : m_workers) {
        while (Slots* s = w->queue.PopAny()) Slots::Unref(s);
    }
    // What was buried for the search's own thread lies in the process's table.
    std::lock_guard lock(m_workers[0]->buriedLock);
    for (int fd : m_workers[0]->buried) tx::os::CloseDescriptor(fd);
}

Pipeline::Worker& Pipeline::Self() {
    return *m_workers[static_cast<size_t>(t_worker)];
}

void Pipeline::Run() {
    // The named event's handle, kept for the next poll, serves a worker with a
    // table of its own only when it was open before the copy: this first poll
    // opens it before any worker copies the table.
    if (m_ownTables && m_params.cancelRequested && m_params.cancelRequested()) StopAll();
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
    m_stack.push_back(Frame{&m_top.kids->nodes[0], 0, m_rootPath.size()});
    m_path = m_rootPath;
    m_open.store(1);
    // The order claims the root, the first task, for the first free worker;
    // through Deliver, as a worker asks it: that worker may list the root and
    // ask the order to go on before this call has let go of it.
    Deliver();

    Work(0);
    for (std::thread& t : others) t.join();

    // Every task has ended: what is left of the order is ready (or cancelled).
    std::lock_guard lock(m_deliver);
    DeliverLocked();
    FreeStack();
    CloseBuried(*m_workers[0]);
}

void Pipeline::Work(int self) {
    t_worker = self;
    Worker& me = *m_workers[static_cast<size_t>(self)];
    // A worker's table is copied before it opens anything, so what the search
    // was given open (its directory, the output) is open in it too.
    // Refused (a sandbox's filter, say), it stays on the shared table, where
    // nothing needs opening again.
    if (self > 0 && m_ownTables && tx::os::OwnDescriptorTable()) {
        me.ownTable.store(true, std::memory_order_relaxed);
    }
    if (self > 0) {
        m_copied.fetch_add(1);
        m_copied.notify_all();
    }
    me.tid.store(tx::os::ThreadId(), std::memory_order_relaxed);
    std::vector<char> buffer(static_cast<size_t>(m_params.readSize));
    while (EnterTurn(me)) {
        Node* task = Take(me);
        if (task != nullptr) CloseBuried(me);
        const bool more = task != nullptr && RunTask(me, *task, buffer);
        LeaveTurn();
        if (!more) break;
    }
    CloseBuried(me);
    // The borrowed handles are this table's: closed here, not where the
    // workers are freed.
    for (Worker::Borrowed& b : me.borrowed) b = Worker::Borrowed{};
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
    if (me.ownTable.load(std::memory_order_relaxed)) tx::os::CloseOwnTable();
}

bool Pipeline::EnterTurn(Worker& self) {
    if (m_turns == INT32_MAX) return !m_stop.load();
    for (;;) {
        // Read before the turns are looked at: a turn given back after the
        // look raises it, so the wait below returns at once.
        const uint32_t epoch = m_turnEpoch.load();
        int free = m_turnsFree.load();
        while (free > 0) {
            if (m_turnsFree.compare_exchange_weak(free, free - 1)) return true;
        }
        if (m_stop.load()) return false;
        // What it keeps for speed would only fill the table meanwhile.
        DropBorrowed(self);
        // Woken by: a worker giving its turn back (LeaveTurn), and the end of
        // the search or a cancel (WakeEveryone, after m_stop is set).
        m_turnEpoch.wait(epoch);
    }
}

void Pipeline::LeaveTurn() {
    if (m_turns == INT32_MAX) return;
    m_turnsFree.fetch_add(1);
    m_turnEpoch.fetch_add(1);
    m_turnEpoch.notify_one();
}

bool Pipeline::RunTask(Worker& self, Node& task, std::vector<char>& buffer) {
    // Once its slot is published, a node may be handed over at any moment.
    const NodeType type = task.type;
    Slots& in = *task.in;
    // A handle of another worker's table that cannot be opened again in this
    // one (a /proc that refuses or lies, the descriptor limit, a file whose
    // permissions changed since it was opened) is that worker's to use: the
    // task goes back to it, never lost.
    if (type == NodeType::Piece) {
        const tx::os::File whole = WholeFor(self, in);
        if (!whole.IsOpen() && HandBack(self, task, in.opener)) return true;
        ScanPiece(task, whole, buffer);
    } else if (!SameTable(self, in.opener) && CursorFor(self, in) == nullptr &&
               HandBack(self, task, in.opener)) {
        return true;
    } else if (type == NodeType::Dir) {
        ListDir(self, task);
    } else {
        ScanFile(self, task, buffer);
    }
    // Polled after every file, as the walk polls after every entry.
    return type == NodeType::Dir || !Cancelled();
}

void Pipeline::EndTask() {
    if (m_open.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last task has ended: the sleeping workers are done too.
    m_stop.store(true);
    WakeEveryone();
}

void Pipeline::Push(Worker& self, Slots* slots) {
    if (slots->size == 0) return;
    m_open.fetch_add(slots->size, std::memory_order_relaxed);
    slots->Ref();  // the queue's
    slots->home = self.index;
    self.queue.Push(slots);
    WakeOne();
}

bool Pipeline::Room(Cap cap, bool piece) const {
    // The soft caps are half the hard ones.
    const size_t shift = cap == Cap::Soft ? 1 : 0;
    return m_held.load(std::memory_order_relaxed) <= RowCap(piece) >> shift &&
           m_ahead.load(std::memory_order_relaxed) <= m_params.filesAhead >> shift;
}

Pipeline::Node* Pipeline::TakeFrom(Slots& slots) {
    uint32_t i = slots.next.load(std::memory_order_relaxed);
    for (;;) {
        if (i >= slots.size) return nullptr;
        if (!slots.next.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) continue;
        Node& n = slots.nodes[i];
        State queued = State::Queued;
        // The order may have claimed it for the head already.
        if (n.state.compare_exchange_strong(queued, State::Taken)) return &n;
        ++i;
    }
}

void Pipeline::ClaimedByOrder(Slots& slots, Node& node) {
    // The order took the slot at the front of its range: the range moves on,
    // and leaves its queue when that was its last (else the queue would hold
    // it, and every directory with it, until the end of the search).
    auto i = static_cast<uint32_t>(&node - slots.nodes.get());
    if (!slots.next.compare_exchange_strong(i, i + 1) || i + 1 < slots.size) return;
    if (slots.home >= 0 && m_workers[static_cast<size_t>(slots.home)]->queue.Remove(&slots)) {
        Slots::Unref(&slots);
    }
}

Pipeline::Node* Pipeline::TryTake(Worker& self) {
    if (m_stop.load(std::memory_order_relaxed)) return nullptr;
    if (Node* back = TakeReturned(self)) return back;
    if (m_headTask.load(std::memory_order_relaxed) != nullptr) {
        if (Node* head = m_headTask.exchange(nullptr)) return head;
    }
    // Below the soft caps: the own queue first (depth first, as the order
    // goes), else the queue whose work comes first. Between the soft and the
    // hard caps only that queue: what the head comes to next.
    const bool softFiles = Room(Cap::Soft, false), softPieces = Room(Cap::Soft, true);
    // Under a low limit on descriptors, a directory whose handle would not
    // fit in this worker's table is left to the head's turn (which never
    // waits): every listed directory keeps its handle until its entries are
    // read.
    const bool dirsFull = DirsFull(self);
    const bool hardFiles = Room(Cap::Hard, false), hardPieces = Room(Cap::Hard, true);
    self.capped = !softFiles || !softPieces;
    if (!hardFiles && !hardPieces) return nullptr;
    bool more = false;
    auto take = [&](bool soft) {
        return [&, soft](Slots& s) -> Node* {
            const bool room =
                s.pieces ? (soft ? softPieces : hardPieces) : (soft ? softFiles : hardFiles);
            if (!room) return nullptr;
            if (dirsFull) {
                const uint32_t i = s.next.load(std::memory_order_relaxed);
                if (i < s.size && s.nodes[i].type == NodeType::Dir) return nullptr;
            }
            Node* n = TakeFrom(s);
            more = n != nullptr && s.next.load(std::memory_order_relaxed) < s.size;
            return n;
        };
    };
    Node* task = nullptr;
    if ((softFiles || softPieces) && !self.queue.Empty()) {
        task = self.queue.TakeFirst(take(true), &Slots::Unref);
    }
    if (task == nullptr) {
        // The queues whose work comes first, tried in that order without
        // waiting for a lock, then the first one waiting for it: thieves that
        // all went for one queue would queue on its lock.
        auto& byKey = self.byKey;
        byKey.clear();
        for (auto& w : m_workers) {
            const uint64_t key = w->queue.FirstKey();
            if (!w->queue.Empty()) byKey.emplace_back(key, w.get());
        }
        const size_t tried = std::min<size_t>(4, byKey.size());
        std::partial_sort(byKey.begin(), byKey.begin() + static_cast<std::ptrdiff_t>(tried),
                          byKey.end());
        for (size_t i = 0; task == nullptr && i < tried; ++i) {
            task = byKey[i].second->queue.TakeFirst(take(false), &Slots::Unref,
                                                    Worker::Queue::Lock::Try);
        }
        if (task == nullptr && tried > 0) {
            task = byKey[0].second->queue.TakeFirst(take(false), &Slots::Unref);
        }
    }
    // One more worker for what is left, woken by this one: a chain, never all
    // at once.
    // Not above a soft cap: the one woken could only sleep again.
    if (task != nullptr && more && !self.capped) WakeOne();
    return task;
}

Pipeline::Node* Pipeline::Take(Worker& self) {
    for (;;) {
        if (m_stop.load()) return nullptr;
        if (Node* task = TryTake(self)) return task;
        // A short look again before sleeping: in a tree of many small
        // directories the next task comes within microseconds, and a sleep and
        // a wake-up cost more than that.
        // Held back by a cap, it waits for the order's wake-up instead.
        for (int spin = 0; spin < kSpins && !self.capped; ++spin) {
            for (int i = 0; i < 64; ++i) Relax();
            if (m_stop.load()) return nullptr;
            if (Node* task = TryTake(self)) return task;
        }
        Node* found = nullptr;
        // Woken by: Push (new slots), the order (it claimed the head's task,
        // or handed over enough that room came below a cap), the end of the
        // last task, and a cancel (StopAll wakes every sleeper).
        SleepUntilWoken(self, Sleep::Idle, [&] {
            if (m_stop.load()) return false;
            found = TryTake(self);
            return found == nullptr;
        });
        if (found != nullptr) return found;
    }
}

void Pipeline::SleepUntilWoken(Worker& self, Sleep kind,
                               const std::function<bool()>& stillWaiting) {
    {
        std::lock_guard lock(m_sleepLock);
        self.signal.store(0);
        (kind == Sleep::Idle ? m_idle : m_inFile).push_back(self.index);
        m_sleepers.fetch_add(1);
    }
    // Registered first, then asked again: whoever makes the wait needless after
    // this finds the worker registered and wakes it.
    if (stillWaiting()) {
        if (self.index == 0) {
            // The search's own thread polls the cancel every kCancelPollMs: a
            // cancel asked for through the flag or "CANCEL_SEARCH" wakes
            // nobody, and every other worker may sleep too (one waits in a
            // sink call that blocks). A cancel it finds wakes them all.
            while (!tx::os::SleepWhileZero(self.signal, kCancelPollMs)) {
                if (Cancelled(Poll::Now)) break;
            }
        } else {
            // Woken by whoever registered it is woken by (see the callers),
            // and by a cancel: StopAll wakes every sleeper.
            while (!tx::os::SleepWhileZero(self.signal, -1)) {
            }
        }
    }
    std::lock_guard lock(m_sleepLock);
    for (std::vector<int>* list : {&m_idle, &m_inFile}) {
        auto it = std::find(list->begin(), list->end(), self.index);
        if (it == list->end()) continue;
        list->erase(it);
        m_sleepers.fetch_sub(1);
    }
}

void Pipeline::WakeWorker(int worker) {
    {
        std::lock_guard lock(m_sleepLock);
        for (std::vector<int>* list : {&m_idle, &m_inFile}) {
            auto it = std::find(list->begin(), list->end(), worker);
            if (it == list->end()) continue;
            list->erase(it);
            m_sleepers.fetch_sub(1);
        }
    }
    Wake(worker);
}

void Pipeline::Wake(int worker) {
    Worker& w = *m_workers[static_cast<size_t>(worker)];
    tx::os::WakeSleeper(w.signal);
}

void Pipeline::WakeOne() {
    // A read-modify-write, not a load: it reads the latest count, so a worker
    // that registered before it is seen, and one that registers after it sees
    // what this worker published before.
    if (m_sleepers.fetch_add(0, std::memory_order_acq_rel) == 0) return;
    int worker = -1;
    {
        std::lock_guard lock(m_sleepLock);
        std::vector<int>& list = !m_idle.empty() ? m_idle : m_inFile;
        if (list.empty()) return;
        worker = list.back();
        list.pop_back();
        m_sleepers.fetch_sub(1);
    }
    Wake(worker);
}

bool Pipeline::RunReturnedInside(Worker& self) {
    if (self.nested) return false;
    Node* task = TakeReturned(self);
    if (task == nullptr) return false;
    // Run nested, it does not wait for room (see WaitForRoom): at most one
    // file's rows more than the cap are held meanwhile.
    if (self.spare.empty()) self.spare.resize(static_cast<size_t>(m_params.readSize));
    self.nested = true;
    RunTask(self, *task, self.spare);
    self.nested = false;
    return true;
}

bool Pipeline::RunHeadTaskInside(Worker& self) {
    if (self.nested || m_headTask.load() == nullptr) return false;
    Node* head = m_headTask.exchange(nullptr);
    if (head == nullptr) return false;
    // The head's task cannot wait for room (it is the head), so this goes one
    // level deep at most.
    if (self.spare.empty()) self.spare.resize(static_cast<size_t>(m_params.readSize));
    self.nested = true;
    RunTask(self, *head, self.spare);
    self.nested = false;
    return true;
}

// Why this always ends. Rows ahead of the head go to the sink only once the
// head has moved past them, so a reader ahead may wait only while someone else
// moves the head. The head's own reader waits here at most until the order
// marks its slot head, which wakes it (the order is asked to go on when the
// slot is published live, before its first rows). A head slot that nobody has taken is claimed by
// the order and put in m_headTask; every worker looks there first, and a worker waiting here runs
// it itself before it sleeps, and is woken when it is put there. A worker running the head's task
// this way does not do so again (nested), and that task, being the head's, does not wait for room:
// so the head is always in someone's hands, and every wait here ends when the head reaches this
// file, when room comes, or on a cancel.
void Pipeline::WaitForRoom(Node& file) {
    const bool piece = file.type == NodeType::Piece;
    auto mustWait = [&] {
        return !m_stop.load() && !file.head.load() && m_held.load() > RowCap(piece);
    };
    Worker& self = Self();
    // A task run inside another's wait never waits itself: the head may be
    // waiting for the worker that waits here.
    if (self.nested) return;
    bool waited = false;
    while (mustWait()) {
        waited = true;
        // Meanwhile the head's task, if it waits for a worker, and what was
        // handed back to this worker: so the head moves even when every
        // worker waits inside a file ahead of it.
        if (RunHeadTaskInside(self) || RunReturnedInside(self)) continue;
        file.waiter.store(static_cast<int16_t>(self.index));
        // Woken by: the order when this file becomes the head (by this slot's
        // waiter), the order when the held rows fall below the hard cap (one
        // waiter inside a file), the order claiming the head's task (WakeOne),
        // a worker handing a task back to this one (WakeWorker), and a cancel
        // or the end (StopAll wakes every sleeper).
        SleepUntilWoken(self, Sleep::InFile, [&] {
            return mustWait() && m_headTask.load() == nullptr &&
                   !self.anyReturned.load(std::memory_order_acquire);
        });
        file.waiter.store(-1);
    }
    // Room came for more than this one: the next waiter inside a file goes on too.
    if (waited && !m_stop.load() && m_held.load() <= RowCap(piece)) WakeInFile();
}

void Pipeline::WaitForHeadRoom(Node& file) {
    // At the head, rows go out as fast as the sink takes them: a slow one (a
    // pipe nobody reads) holds the reader here, not the rows in memory. Only
    // the head's own rows count; those ahead of it cannot go before it.
    auto mustWait = [&] { return !m_stop.load() && file.held.load() > kHeadHeld; };
    Worker& self = Self();
    while (mustWait()) {
        file.waiter.store(static_cast<int16_t>(self.index));
        // Woken by: the worker handing this file's rows over when they fall
        // below kHeadHeld (by this slot's waiter), and a cancel (StopAll).
        SleepUntilWoken(self, Sleep::InFile, mustWait);
        file.waiter.store(-1);
    }
}

void Pipeline::WakeInFile() {
    if (m_sleepers.fetch_add(0, std::memory_order_acq_rel) == 0) return;
    int worker = -1;
    {
        std::lock_guard lock(m_sleepLock);
        if (m_inFile.empty()) return;
        worker = m_inFile.back();
        m_inFile.pop_back();
        m_sleepers.fetch_sub(1);
    }
    Wake(worker);
}

bool Pipeline::Cancelled(Poll poll) {
    if (m_cancelled.load(std::memory_order_acquire)) return true;
    bool asked =
        (m_params.cancelFlag != nullptr && m_params.cancelFlag->load(std::memory_order_acquire)) ||
        m_sink.ShouldCancel();
    if (!asked && m_params.cancelRequested && poll == Poll::Now) {
        asked = m_params.cancelRequested();
    } else if (!asked && m_params.cancelRequested) {
        // The named event is polled at most every 2 ms by all workers together:
        // its poll takes a lock of its own, which 15 workers polling after
        // every small file would contend for.
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t next = m_nextPoll.load(std::memory_order_relaxed);
        if (now >= next && m_nextPoll.compare_exchange_strong(next, now + 2'000'000)) {
            asked = m_params.cancelRequested();
        }
    }
    if (asked) StopAll();
    return asked;
}

void Pipeline::WakeEveryone() {
    if (m_turns != INT32_MAX) {
        // Those waiting for a turn see m_stop (set before this call).
        m_turnEpoch.fetch_add(1);
        m_turnEpoch.notify_all();
    }
    std::lock_guard lock(m_sleepLock);
    for (int w : m_idle) Wake(w);
    for (int w : m_inFile) Wake(w);
    m_idle.clear();
    m_inFile.clear();
    m_sleepers.store(0);
}

void Pipeline::StopAll() {
    m_cancelled.store(true);
    m_stop.store(true);
    WakeEveryone();
}
