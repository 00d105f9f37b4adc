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
#include "platform/Futex.h"
#include "platform/ThreadFiles.h"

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
    // The thread it runs on, set before its first task.
    std::atomic<int> tid{0};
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

// Whether this system lets a thread open another's descriptors again.
bool CanReopen(const tx::os::DirCursor* cwd) {
    const int probe = cwd != nullptr && cwd->IsValid() ? cwd->Fd() : STDERR_FILENO;
    const int fd = tx::os::ReopenFromThread(tx::os::ThreadId(), probe, O_PATH);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

void Pipeline::OpenerOf(Slots& slots, const Worker& self) {
    slots.opener = self.index;
    slots.pipeline = this;
    slots.id = m_slotsMade.fetch_add(1, std::memory_order_relaxed) + 1;
}

const tx::os::DirCursor* Pipeline::CursorFor(Worker& self, const Slots& slots) {
    if (!m_ownTables || slots.opener < 0 || slots.opener == self.index) return slots.cursor;
    Worker::Borrowed* oldest = &self.borrowed[0];
    for (Worker::Borrowed& b : self.borrowed) {
        if (b.slots == &slots && b.id == slots.id) {
            b.used = ++self.uses;
            return &b.cursor;
        }
        if (b.used < oldest->used) oldest = &b;
    }
    // The opener's handle stays open while this task is to use it: the task
    // has not yet told the slots it is done with it (CursorUsed).
    const int tid =
        m_workers[static_cast<size_t>(slots.opener)]->tid.load(std::memory_order_relaxed);
    tx::os::DirCursor again;
    if (!slots.cursor->ReopenedFrom(tid, again)) return nullptr;
    oldest->slots = &slots;
    oldest->id = slots.id;
    oldest->used = ++self.uses;
    oldest->cursor = std::move(again);  // the one it replaces is this table's
    return &oldest->cursor;
}

tx::os::File Pipeline::WholeFor(Worker& self, const Slots& pieces) {
    // The file stays open in its opener's table until the pieces are freed,
    // which is after every piece's task has ended.
    if (!m_ownTables || pieces.opener == self.index) return pieces.whole->Duplicate();
    const int tid =
        m_workers[static_cast<size_t>(pieces.opener)]->tid.load(std::memory_order_relaxed);
    return pieces.whole->ReopenedFrom(tid);
}

void Pipeline::Bury(int opener, int fd) {
    if (fd < 0) return;
    Worker* w = opener >= 0 ? m_workers[static_cast<size_t>(opener)].get() : nullptr;
    if (!m_ownTables || w == nullptr ||
        w->tid.load(std::memory_order_relaxed) == tx::os::ThreadId()) {
        ::close(fd);
        return;
    }
    // A worker whose thread has ended took its table with it: what is buried
    // for it then is never closed by anyone, and need not be.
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
    for (int fd : fds) ::close(fd);
}

void Pipeline::ReleaseCursor(Slots& slots) {
    if (slots.ownCursor) {
        Bury(slots.opener, slots.ownCursor->Release());
        slots.ownCursor.reset();
    }
}

Pipeline::Pipeline(const WalkParams& params, SearchSink& sink)
    : m_params(params),
      m_sink(sink),
      m_fs(*params.fs),
      m_search(params.search, params.regex),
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
}

Pipeline::~Pipeline() {
    // The queues' hold on their slots goes with them.
    for (auto& w : m_workers) {
        while (Slots* s = w->queue.PopAny()) Slots::Unref(s);
    }
    // What was buried for the search's own thread lies in the process's table.
    std::lock_guard lock(m_workers[0]->buriedLock);
    for (int fd : m_workers[0]->buried) ::close(fd);
}

Pipeline::Worker& Pipeline::Self() {
    return *m_workers[static_cast<size_t>(t_worker)];
}

void Pipeline::Run() {
    // The named event's handle, kept for the next poll, serves a worker with a
    // table of its own only when it was open before the copy: this first poll
    // opens it before any worker copies the table.
    if (m_ownTables && m_params.cancelRequested && m_params.cancelRequested()) StopAll();
    MakeRoot();
    m_stack.push_back(Frame{&m_top.kids->nodes[0], 0, m_rootPath.size()});
    m_path = m_rootPath;
    m_open.store(1);
    // The order claims the root, the first task, for the first free worker.
    {
        std::lock_guard lock(m_deliver);
        DeliverLocked();
    }

    // The search's own thread is the first worker: one thread is the search of
    // one thread, with no hand-over between threads.
    std::vector<std::thread> others;
    others.reserve(static_cast<size_t>(m_threads - 1));
    for (int i = 1; i < m_threads; ++i) others.emplace_back([this, i] { Work(i); });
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
    if (self > 0 && m_ownTables) tx::os::OwnDescriptorTable();
    me.tid.store(tx::os::ThreadId(), std::memory_order_relaxed);
    std::vector<char> buffer(static_cast<size_t>(m_params.readSize));
    while (Node* task = Take(me)) {
        CloseBuried(me);
        if (!RunTask(me, *task, buffer)) break;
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
        return;
    }
    for (int n = m_leaving.load(std::memory_order_acquire); n < m_threads;
         n = m_leaving.load(std::memory_order_acquire)) {
        m_leaving.wait(n, std::memory_order_acquire);
    }
}

bool Pipeline::RunTask(Worker& self, Node& task, std::vector<char>& buffer) {
    // Once its slot is published, a node may be handed over at any moment.
    const NodeType type = task.type;
    if (type == NodeType::Dir) {
        ListDir(self, task);
    } else if (type == NodeType::Piece) {
        ScanPiece(task, buffer);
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
    if (m_headTask.load(std::memory_order_relaxed) != nullptr) {
        if (Node* head = m_headTask.exchange(nullptr)) return head;
    }
    // Below the soft caps: the own queue first (depth first, as the order
    // goes), else the queue whose work comes first. Between the soft and the
    // hard caps only that queue: what the head comes to next.
    const bool softFiles = Room(Cap::Soft, false), softPieces = Room(Cap::Soft, true);
    const bool hardFiles = Room(Cap::Hard, false), hardPieces = Room(Cap::Hard, true);
    self.capped = !softFiles || !softPieces;
    if (!hardFiles && !hardPieces) return nullptr;
    bool more = false;
    auto take = [&](bool soft) {
        return [&, soft](Slots& s) -> Node* {
            const bool room =
                s.pieces ? (soft ? softPieces : hardPieces) : (soft ? softFiles : hardFiles);
            if (!room) return nullptr;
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
        // Every kCancelPollMs it polls the cancel itself: a cancel asked for
        // through the flag or "CANCEL_SEARCH" wakes nobody, and every other
        // worker may sleep too (one waits in a sink call that blocks).
        while (!tx::os::SleepWhileZero(self.signal, kCancelPollMs)) {
            if (Cancelled()) break;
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
    bool waited = false;
    while (mustWait()) {
        waited = true;
        // Meanwhile the head's task, if it waits for a worker: so the head
        // moves even when every worker waits inside a file ahead of it.
        if (RunHeadTaskInside(self)) continue;
        file.waiter.store(static_cast<int16_t>(self.index));
        // Woken by: the order when this file becomes the head (by this slot's
        // waiter), the order when the held rows fall below the hard cap (one
        // waiter inside a file), the order claiming the head's task (WakeOne),
        // and a cancel or the end (StopAll wakes every sleeper).
        SleepUntilWoken(self, Sleep::InFile,
                        [&] { return mustWait() && m_headTask.load() == nullptr; });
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
