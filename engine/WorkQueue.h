#pragma once
// One worker's queue of task ranges (the slots of a listed directory, the
// pieces of a big file). A range has a key, its next task's place in the order
// (Range::NextKey(), rising as its tasks are taken); tasks are taken from the
// range of the lowest key, by the owner and by thieves alike, and the queue
// shows its lowest key without a lock, so a thief picks the queue whose work
// comes first. The lock is this queue's own: the owner takes it for every task,
// a thief only when it has nothing else, so it is seldom waited for. Nothing is
// allocated while it is held.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

template <typename Range>
class WorkQueue {
  public:
    WorkQueue() { m_items.reserve(16); }

    // Adds `r` at the newest end.
    void Push(Range* r) {
        std::unique_lock lock(m_lock);
        if (m_items.size() == m_items.capacity()) {
            // Room for twice as many, made outside the lock.
            lock.unlock();
            std::vector<Range*> bigger;
            bigger.reserve(2 * m_items.capacity() + 16);
            lock.lock();
            if (m_items.size() == m_items.capacity()) {
                bigger.assign(m_items.begin(), m_items.end());
                m_items.swap(bigger);
            }
            m_items.push_back(r);
            std::push_heap(m_items.begin(), m_items.end(), Later);
            Changed();
            lock.unlock();
            return;  // `bigger` (the old storage) is freed here, unlocked
        }
        m_items.push_back(r);
        std::push_heap(m_items.begin(), m_items.end(), Later);
        Changed();
    }

    // `take(range)` gives a task or null, from the range of the lowest key;
    // ranges used up (key UINT64_MAX) are dropped from the queue and handed to
    // `drop` after the lock.
    // With Lock::Try a queue whose lock is held just now gives nothing, so a
    // thief goes on to the next queue instead of waiting.
    enum class Lock { Wait, Try };
    template <typename Take, typename Drop>
    auto TakeFirst(Take take, Drop drop, Lock how = Lock::Wait) {
        constexpr size_t kMostDropped = 8;
        Range* dropped[kMostDropped];
        size_t nDropped = 0;
        decltype(take(*static_cast<Range*>(nullptr))) task = nullptr;
        {
            std::unique_lock lock(m_lock, std::defer_lock);
            if (how == Lock::Try) {
                if (!lock.try_lock()) return task;
            } else {
                lock.lock();
            }
            while (!m_items.empty() && nDropped < kMostDropped) {
                Range* first = m_items.front();
                if (first->NextKey() != UINT64_MAX) {
                    task = take(*first);
                    // Its key rose: it goes down to its place again.
                    std::pop_heap(m_items.begin(), m_items.end(), Later);
                    if (first->NextKey() == UINT64_MAX) {
                        m_items.pop_back();
                        dropped[nDropped++] = first;
                    } else {
                        std::push_heap(m_items.begin(), m_items.end(), Later);
                    }
                    break;
                }
                std::pop_heap(m_items.begin(), m_items.end(), Later);
                m_items.pop_back();
                dropped[nDropped++] = first;
            }
            Changed();
        }
        for (size_t i = 0; i < nDropped; ++i) drop(dropped[i]);
        return task;
    }

    // The lowest key of the queue as last seen by its lock's holder.
    uint64_t FirstKey() const { return m_first.load(std::memory_order_relaxed); }

    bool Empty() const { return FirstKey() == UINT64_MAX; }

    // Any range, taken out; null when none is left. For the end of a search.
    Range* PopAny() {
        std::lock_guard lock(m_lock);
        if (m_items.empty()) return nullptr;
        Range* r = m_items.back();
        m_items.pop_back();
        Changed();
        return r;
    }

  private:
    // The queue is a heap with the lowest key first: a chain of directories
    // 10,000 deep leaves a range at every level, and a search through them
    // all at every take cost seconds.
    static bool Later(const Range* a, const Range* b) { return a->NextKey() > b->NextKey(); }

    // Under the lock: the queue's lowest key is shown again.
    void Changed() {
        m_first.store(m_items.empty() ? UINT64_MAX : m_items.front()->NextKey(),
                      std::memory_order_relaxed);
    }

    std::mutex m_lock;
    std::vector<Range*> m_items;  // a heap, lowest key first
    std::atomic<uint64_t> m_first{UINT64_MAX};
};
