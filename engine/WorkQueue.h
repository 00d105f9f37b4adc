#pragma once
// One worker's queue of task ranges (the slots of a listed directory, the
// pieces of a big file). A range has a key, its next task's place in the order
// (Range::NextKey(), rising as its tasks are taken; Range::kNoKey when none is
// left); tasks are taken from the range of the lowest key, the newest of equal
// ones (depth first where keys tie), by the owner and by thieves alike, and the
// queue shows its lowest key's high half without a lock, so a thief picks the
// queue whose work comes first. The lock is this queue's own: the owner takes it for every task,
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
        std::unique_lock lock(m_lock, std::defer_lock);
        Acquire(lock);
        if (m_items.size() == m_items.capacity()) {
            // Room for twice as many, made outside the lock.
            lock.unlock();
            std::vector<Item> bigger;
            bigger.reserve(2 * m_items.capacity() + 16);
            Acquire(lock);
            if (m_items.size() == m_items.capacity()) {
                bigger.assign(m_items.begin(), m_items.end());
                m_items.swap(bigger);
            }
            m_items.push_back(Item{r, ++m_pushed});
            std::push_heap(m_items.begin(), m_items.end(), Later);
            Changed();
            lock.unlock();
            return;  // `bigger` (the old storage) is freed here, unlocked
        }
        m_items.push_back(Item{r, ++m_pushed});
        std::push_heap(m_items.begin(), m_items.end(), Later);
        Changed();
    }

    // `take(range)` gives a task or null, from the range of the lowest key;
    // ranges used up (Range::kNoKey) are dropped from the queue and handed to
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
                Acquire(lock);
            }
            while (!m_items.empty() && nDropped < kMostDropped) {
                Range* first = m_items.front().range;
                if (first->NextKey() != Range::kNoKey) {
                    task = take(*first);
                    // Its key rose: it goes down to its place again.
                    std::pop_heap(m_items.begin(), m_items.end(), Later);
                    if (first->NextKey() == Range::kNoKey) {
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

    // The high half of the queue's lowest key as last seen by its lock's
    // holder; UINT64_MAX when it is empty.
    uint64_t FirstKey() const { return m_first.load(std::memory_order_relaxed); }

    bool Empty() const { return m_size.load(std::memory_order_relaxed) == 0; }

    // Takes `r` out; false when it was not in this queue (any more).
    bool Remove(Range* r) {
        std::lock_guard lock(m_lock);
        for (size_t k = 0; k < m_items.size(); ++k) {
            if (m_items[k].range != r) continue;
            m_items[k] = m_items.back();
            m_items.pop_back();
            std::make_heap(m_items.begin(), m_items.end(), Later);
            Changed();
            return true;
        }
        return false;
    }

    // Any range, taken out; null when none is left. For the end of a search.
    Range* PopAny() {
        std::lock_guard lock(m_lock);
        if (m_items.empty()) return nullptr;
        Range* r = m_items.back().range;
        m_items.pop_back();
        Changed();
        return r;
    }

  private:
    // The lock is held for well under a microsecond at a time: one who finds
    // it held tries again for a few microseconds before it sleeps on it, so
    // the holder seldom has a sleeper to wake when it lets go (15 workers on
    // a copy of /usr spent 8% of their cycles falling asleep on the earliest
    // queue's lock and being woken).
    static void Acquire(std::unique_lock<std::mutex>& lock) {
        constexpr int kTries = 64;
        for (int i = 0; i < kTries; ++i) {
            if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        lock.lock();
    }

    // The queue is a heap with the lowest key first: a chain of directories
    // 10,000 deep leaves a range at every level, and a search through them
    // all at every take cost seconds.
    struct Item {
        Range* range;
        uint64_t pushed;  // a sequence number: newer is higher
    };
    static bool Later(const Item& a, const Item& b) {
        const auto ka = a.range->NextKey(), kb = b.range->NextKey();
        return ka != kb ? ka > kb : a.pushed < b.pushed;
    }

    // Under the lock: the queue's lowest key is shown again.
    void Changed() {
        m_size.store(m_items.size(), std::memory_order_relaxed);
        m_first.store(m_items.empty()
                          ? UINT64_MAX
                          : static_cast<uint64_t>(m_items.front().range->NextKey() >> 64),
                      std::memory_order_relaxed);
    }

    std::mutex m_lock;
    std::vector<Item> m_items;  // a heap, lowest key first
    uint64_t m_pushed = 0;
    std::atomic<uint64_t> m_first{UINT64_MAX};
    std::atomic<size_t> m_size{0};
};
