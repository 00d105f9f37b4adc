// The scheduling of the pipeline's workers: their queues and stealing, the
// caps on what is held ahead of the head, their sleep, turns and the end.
#include "engine/Scheduler.h"

#include <chrono>
#include <thread>

#include "engine/SearchSink.h"
#include "platform/Futex.h"

namespace tx::pipeline {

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

const std::function<bool()> kNoCancelRequest;

}  // namespace

Scheduler::Scheduler(int threads, const Limits& limits, SearchSink& sink, TaskRunner& runner)
    : m_limits(limits),
      m_cancelRequested(limits.cancelRequested != nullptr ? *limits.cancelRequested
                                                          : kNoCancelRequest),
      m_sink(sink),
      m_runner(runner) {
    for (int i = 0; i < threads; ++i) {
        m_workers.push_back(std::make_unique<Worker>(i));
        m_workers.back()->byKey.reserve(static_cast<size_t>(threads));
    }
    m_idle.reserve(static_cast<size_t>(threads));
    m_inFile.reserve(static_cast<size_t>(threads));
}

Scheduler::~Scheduler() = default;

void Scheduler::DropQueued() {
    for (auto& w : m_workers) {
        while (Slots* s = w->queue.PopAny()) Slots::Unref(s);
    }
}

void Scheduler::Bind(int index) {
    t_worker = index;
}

void Scheduler::SetTurns(int turns) {
    m_turns = turns;
    m_turnsFree.store(turns);
}

bool Scheduler::ClaimForHead(Node& node) {
    State seen = State::Queued;
    if (!node.state.compare_exchange_strong(seen, State::Taken)) return false;
    ClaimedByOrder(*node.in, node);
    // Nobody has taken it: the first free worker does (a worker inside a
    // file ahead of the head takes it too).
    m_headTask.store(&node);
    WakeOne();
    return true;
}

void Scheduler::HandedOver(Node& file, size_t bytes, bool counted) {
    const size_t aheadBefore = counted ? m_ahead.fetch_sub(1) : 0;
    const size_t heldBefore = m_held.fetch_sub(bytes);
    const uint32_t fileBefore = file.held.fetch_sub(static_cast<uint32_t>(bytes));
    // The head's reader waits on its own rows, the others on all of them.
    if (fileBefore > kHeadHeld && fileBefore - bytes <= kHeadHeld) {
        const int waiter = file.waiter.load();
        if (waiter >= 0) Wake(waiter);
    }
    RoomFreed(heldBefore, heldBefore - bytes, aheadBefore);
}

bool Scheduler::HandBack(Worker& self, Node& task, int opener) {
    if (opener < 0 || opener == self.index) return false;
    Worker& w = *m_workers[static_cast<size_t>(opener)];
    {
        tx::os::MutexLock lock(w.returnedLock);
        w.returned.push_back(&task);
        w.anyReturned.store(true, std::memory_order_release);
    }
    WakeWorker(opener);
    return true;
}

Node* Scheduler::TakeReturned(Worker& self) {
    if (!self.anyReturned.load(std::memory_order_acquire)) return nullptr;
    tx::os::MutexLock lock(self.returnedLock);
    if (self.returned.empty()) return nullptr;
    Node* task = self.returned.back();
    self.returned.pop_back();
    self.anyReturned.store(!self.returned.empty(), std::memory_order_release);
    return task;
}

Worker& Scheduler::Self() {
    return *m_workers[static_cast<size_t>(t_worker)];
}

bool Scheduler::EnterTurn(Worker& self) {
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
        m_runner.WaitsForTurn(self);
        // Woken by: a worker giving its turn back (LeaveTurn), and the end of
        // the search or a cancel (WakeEveryone, after m_stop is set).
        m_turnEpoch.wait(epoch);
    }
}

void Scheduler::LeaveTurn() {
    if (m_turns == INT32_MAX) return;
    m_turnsFree.fetch_add(1);
    m_turnEpoch.fetch_add(1);
    m_turnEpoch.notify_one();
}

void Scheduler::EndTask() {
    if (m_open.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last task has ended: the sleeping workers are done too.
    m_stop.store(true);
    WakeEveryone();
}

void Scheduler::Push(Worker& self, Slots* slots) {
    if (slots->size == 0) return;
    m_open.fetch_add(slots->size, std::memory_order_relaxed);
    slots->Ref();  // the queue's
    slots->home = self.index;
    self.queue.Push(slots);
    WakeOne();
}

bool Scheduler::Room(Cap cap, bool piece) const {
    // The soft caps are half the hard ones.
    const size_t shift = cap == Cap::Soft ? 1 : 0;
    return m_held.load(std::memory_order_relaxed) <= RowCap(piece) >> shift &&
           m_ahead.load(std::memory_order_relaxed) <= m_limits.filesAhead >> shift;
}

Node* Scheduler::TakeFrom(Slots& slots) {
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

void Scheduler::ClaimedByOrder(Slots& slots, Node& node) {
    // The order took the slot at the front of its range: the range moves on,
    // and leaves its queue when that was its last (else the queue would hold
    // it, and every directory with it, until the end of the search).
    auto i = static_cast<uint32_t>(&node - slots.nodes.get());
    if (!slots.next.compare_exchange_strong(i, i + 1) || i + 1 < slots.size) return;
    if (slots.home >= 0 && m_workers[static_cast<size_t>(slots.home)]->queue.Remove(&slots)) {
        Slots::Unref(&slots);
    }
}

Node* Scheduler::TryTake(Worker& self) {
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
    const bool dirsFull = m_runner.DirsFull(self);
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

Node* Scheduler::Take(Worker& self) {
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

void Scheduler::SleepUntilWoken(Worker& self, Sleep kind,
                                const std::function<bool()>& stillWaiting) {
    {
        tx::os::MutexLock lock(m_sleepLock);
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
    tx::os::MutexLock lock(m_sleepLock);
    for (std::vector<int>* list : {&m_idle, &m_inFile}) {
        auto it = std::find(list->begin(), list->end(), self.index);
        if (it == list->end()) continue;
        list->erase(it);
        m_sleepers.fetch_sub(1);
    }
}

void Scheduler::WakeWorker(int worker) {
    {
        tx::os::MutexLock lock(m_sleepLock);
        for (std::vector<int>* list : {&m_idle, &m_inFile}) {
            auto it = std::find(list->begin(), list->end(), worker);
            if (it == list->end()) continue;
            list->erase(it);
            m_sleepers.fetch_sub(1);
        }
    }
    Wake(worker);
}

void Scheduler::Wake(int worker) {
    Worker& w = *m_workers[static_cast<size_t>(worker)];
    tx::os::WakeSleeper(w.signal);
}

void Scheduler::WakeOne() {
    // A read-modify-write, not a load: it reads the latest count, so a worker
    // that registered before it is seen, and one that registers after it sees
    // what this worker published before.
    if (m_sleepers.fetch_add(0, std::memory_order_acq_rel) == 0) return;
    int worker = -1;
    {
        tx::os::MutexLock lock(m_sleepLock);
        std::vector<int>& list = !m_idle.empty() ? m_idle : m_inFile;
        if (list.empty()) return;
        worker = list.back();
        list.pop_back();
        m_sleepers.fetch_sub(1);
    }
    Wake(worker);
}

void Scheduler::RunNested(Worker& self, Node& task) {
    if (self.spare.empty()) self.spare.resize(static_cast<size_t>(m_limits.readSize));
    self.nested = true;
    m_runner.RunTask(self, task, self.spare);
    self.nested = false;
}

bool Scheduler::RunReturnedInside(Worker& self) {
    if (self.nested) return false;
    Node* task = TakeReturned(self);
    if (task == nullptr) return false;
    // Run nested, it does not wait for room (see WaitForRoom): at most one
    // file's rows more than the cap are held meanwhile.
    RunNested(self, *task);
    return true;
}

bool Scheduler::RunHeadTaskInside(Worker& self) {
    if (self.nested || m_headTask.load() == nullptr) return false;
    Node* head = m_headTask.exchange(nullptr);
    if (head == nullptr) return false;
    // The head's task cannot wait for room (it is the head), so this goes one
    // level deep at most.
    RunNested(self, *head);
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
void Scheduler::WaitForRoom(Node& file) {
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

void Scheduler::WaitForHeadRoom(Node& file) {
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

void Scheduler::WakeInFile() {
    if (m_sleepers.fetch_add(0, std::memory_order_acq_rel) == 0) return;
    int worker = -1;
    {
        tx::os::MutexLock lock(m_sleepLock);
        if (m_inFile.empty()) return;
        worker = m_inFile.back();
        m_inFile.pop_back();
        m_sleepers.fetch_sub(1);
    }
    Wake(worker);
}

bool Scheduler::Cancelled(Poll poll) {
    if (m_cancelled.load(std::memory_order_acquire)) return true;
    bool asked =
        (m_limits.cancelFlag != nullptr && m_limits.cancelFlag->load(std::memory_order_acquire)) ||
        m_sink.ShouldCancel();
    if (!asked && m_cancelRequested && poll == Poll::Now) {
        asked = m_cancelRequested();
    } else if (!asked && m_cancelRequested) {
        // The named event is polled at most every 2 ms by all workers together:
        // its poll takes a lock of its own, which 15 workers polling after
        // every small file would contend for.
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t next = m_nextPoll.load(std::memory_order_relaxed);
        if (now >= next && m_nextPoll.compare_exchange_strong(next, now + 2'000'000)) {
            asked = m_cancelRequested();
        }
    }
    if (asked) StopAll();
    return asked;
}

void Scheduler::WakeEveryone() {
    if (m_turns != INT32_MAX) {
        // Those waiting for a turn see m_stop (set before this call).
        m_turnEpoch.fetch_add(1);
        m_turnEpoch.notify_all();
    }
    tx::os::MutexLock lock(m_sleepLock);
    for (int w : m_idle) Wake(w);
    for (int w : m_inFile) Wake(w);
    m_idle.clear();
    m_inFile.clear();
    m_sleepers.store(0);
}

void Scheduler::StopAll() {
    m_cancelled.store(true);
    m_stop.store(true);
    WakeEveryone();
}

void Scheduler::RoomFreed(size_t heldBefore, size_t heldNow, size_t aheadBefore) {
    // Sleepers are woken when what they wait for has come, not at every take,
    // and one at a time: each that finds more to do wakes the next. With a big
    // file's pieces on every worker, waking them all at each chunk cost more
    // time in the kernel than the search (15 threads, a row per line: 1.7 s).
    auto crossed = [&](size_t cap) { return heldBefore > cap && heldNow <= cap; };
    // The soft caps are half the hard ones: workers held back by the one go on
    // when it is crossed, and the readers waiting inside a file at the other.
    const size_t files = m_limits.filesAhead;
    if (aheadBefore == files / 2 + 1 || aheadBefore == files + 1 || crossed(RowCap(false) / 2) ||
        crossed(RowCap(true) / 2)) {
        WakeOne();
    }
    if (crossed(RowCap(false)) || crossed(RowCap(true))) {
        WakeInFile();
        WakeOne();
    }
}

}  // namespace tx::pipeline
