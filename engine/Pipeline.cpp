// The workers of the pipeline: each takes the earliest task in the order (list
// a directory, scan a file), does it, and hands over what became ready.
#include "engine/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The most tasks a worker takes at once.
constexpr size_t kBatch = 16;

}  // namespace

Pipeline::Pipeline(const WalkParams& params, SearchSink& sink)
    : m_params(params),
      m_sink(sink),
      m_fs(*params.fs),
      m_search(params.search),
      m_threads(params.threads > 0 ? params.threads : 1) {}

Pipeline::~Pipeline() = default;

void Pipeline::Run() {
    m_top.children.push_back(MakeRoot());
    Node* root = m_top.children[0].get();
    m_stack.push_back(Frame{root});
    m_headNode = root;
    {
        std::lock_guard lock(m_lock);
        PushChildren(m_top);
    }

    // The search's own thread is the first worker: one thread is the search of
    // one thread, with no hand-over between threads.
    std::vector<std::thread> others;
    const int threads = m_threads;
    others.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) others.emplace_back([this] { Work(); });
    Work();
    for (std::thread& t : others) t.join();

    // Every task has ended: what is left of the order is ready (or cancelled).
    std::lock_guard lock(m_deliver);
    DeliverLocked();
}

void Pipeline::Work() {
    std::vector<char> buffer(static_cast<size_t>(m_params.readSize));
    std::vector<Node*> batch;
    for (;;) {
        if (!TakeTasks(batch)) return;
        for (size_t i = 0; i < batch.size(); ++i) {
            if (!RunTask(*batch[i], buffer)) {
                // Cancelled: the tasks taken and not begun end unbegun.
                std::lock_guard lock(m_lock);
                for (size_t k = i + 1; k < batch.size(); ++k) EndTaskLocked();
                return;
            }
        }
    }
}

bool Pipeline::RunTask(Node& node, std::vector<char>& buffer) {
    Node* task = &node;
    {
        // Once its task ends, a node may be handed over and gone at any moment.
        const bool isDir = task->isDir;
        if (isDir) {
            ListDir(*task);
            std::lock_guard lock(m_lock);
            task->ready = true;
            PushChildren(*task);
            EndTaskLocked();
        } else if (task->isPiece) {
            ScanPiece(*task, buffer);
        } else {
            ScanFile(*task, buffer);
        }
        Deliver();
        // Polled after every file, as the walk polls after every entry.
        if (!isDir && Cancelled()) {
            Deliver();
            return false;
        }
    }
    return true;
}

void Pipeline::PushChildren(Node& parent) {
    const size_t n = parent.children.size();
    if (n == 0) return;
    m_tasks.push(Range{&parent, 0});
    m_pending += n;
    for (size_t i = 0; i < n && static_cast<int>(i) < m_taskWaiters; ++i) m_taskCv.notify_one();
}

bool Pipeline::TakeTasks(std::vector<Node*>& batch) {
    batch.clear();
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_stop) return false;
        if (!m_tasks.empty()) {
            Range range = m_tasks.top();
            Node* task = range.parent->children[range.next].get();
            // Above the cap only the head's own task is taken: rows ahead of the
            // head wait until the head has caught up.
            if (RoomAhead(task->isPiece) || task == m_headNode) {
                m_tasks.pop();
                batch.push_back(task);
                ++range.next;
                // Small files cost less than the lock and the queue: a worker
                // takes a few neighbours of one directory at once, while enough
                // are left for the others.
                const size_t spare = m_pending / (2 * static_cast<size_t>(m_threads));
                const size_t most = std::min<size_t>(kBatch, 1 + spare);
                const size_t size = range.parent->children.size();
                while (!task->isDir && !task->isPiece && RoomAhead() && batch.size() < most &&
                       range.next < size) {
                    Node* next = range.parent->children[range.next].get();
                    if (next->isDir || next->isPiece) break;
                    batch.push_back(next);
                    ++range.next;
                }
                if (range.next < size) m_tasks.push(range);
                m_busy += static_cast<int>(batch.size());
                m_pending -= batch.size();
                return true;
            }
        } else if (m_busy == 0) {
            m_stop = true;
            m_taskCv.notify_all();
            return false;
        }
        // Woken by PushChildren (new tasks), EndTaskLocked (the last task
        // ended), RoomChanged (the head moved: its task may be taken above the
        // cap), TakeChunksLocked (room again) and StopAll (cancel); and after
        // kCancelPoll by itself, to poll the outside cancel.
        ++m_taskWaiters;
        SleepLocked(lock, m_taskCv);
        --m_taskWaiters;
    }
}

Pipeline::Node* Pipeline::TakeHeadTaskLocked() {
    // The head is the earliest node of the order not handed over, so when its
    // task is untaken it is the earliest task in the queue: on top.
    if (m_tasks.empty() || m_headNode == nullptr) return nullptr;
    Range range = m_tasks.top();
    Node* task = range.parent->children[range.next].get();
    if (task != m_headNode) return nullptr;
    m_tasks.pop();
    if (++range.next < range.parent->children.size()) m_tasks.push(range);
    ++m_busy;
    --m_pending;
    return task;
}

void Pipeline::SleepLocked(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) {
    if (cv.wait_for(lock, kCancelPoll) == std::cv_status::no_timeout) return;
    // Nobody woke us: maybe nobody is awake to poll the outside cancel.
    lock.unlock();
    Cancelled();
    lock.lock();
}

void Pipeline::EndTaskLocked() {
    --m_busy;
    // The last task ended: the waiting workers are done too.
    if (m_busy == 0 && m_tasks.empty() && m_taskWaiters > 0) m_taskCv.notify_all();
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

void Pipeline::StopAll() {
    std::lock_guard lock(m_lock);
    m_cancelled.store(true, std::memory_order_release);
    m_stop = true;
    m_taskCv.notify_all();
    m_roomCv.notify_all();
}
