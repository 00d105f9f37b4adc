// One worker's queue on its own, with ranges that are plain counters: the
// order of takes, takes from several threads at once, and a thief's try.
#include "engine/WorkQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tasks `lo`, `lo + width`, ... of `size` of them; a task is its own key.
struct Range {
    __extension__ typedef unsigned __int128 Key;
    static constexpr Key kNoKey = ~Key{0};
    std::string name;
    Key lo = 0;
    Key width = 1;
    uint32_t size = 0;
    std::atomic<uint32_t> next{0};
    std::atomic<int> dropped{0};

    Key NextKey() const {
        const uint32_t i = next.load(std::memory_order_relaxed);
        return i >= size ? kNoKey : lo + i * width;
    }
};

Range::Key High(uint64_t high, uint64_t low = 0) {
    return (Range::Key{high} << 64) | low;
}

// What a take hands out: the range and the task's number in it.
struct Task {
    Range* range;
    uint32_t index;
};

struct Taken {
    std::vector<std::string> order;  // "name:index"
    std::vector<std::string> dropped;
};

// Takes everything left, one task at a time, as the owner does.
Taken Drain(WorkQueue<Range>& q) {
    Taken out;
    for (;;) {
        Task* task = q.TakeFirst(
            [&](Range& r) -> Task* {
                const uint32_t i = r.next.fetch_add(1);
                out.order.push_back(r.name + ":" + std::to_string(i));
                return reinterpret_cast<Task*>(&r);  // non-null: something was taken
            },
            [&](Range* r) { out.dropped.push_back(r->name); });
        if (task == nullptr && q.Empty()) break;
    }
    return out;
}

// Lowest key first; of equal keys the range pushed last; a range whose key
// rose as it was taken goes back to its place among the others; a used-up
// range is handed to `drop` once, also when it was used up before it came
// first.
TEST(WorkQueue, TakesByKeyNewestFirstOnTies) {
    Range a{"a", 10, 10, 3};  // 10 20 30
    Range b{"b", 15, 1, 1};   // 15
    Range c{"c", 10, 1, 1};   // 10, pushed after a: first of the tie
    Range empty{"empty", 0, 1, 0};
    Range late{"late", High(1), 1, 2};  // past every other: its high half shows
    WorkQueue<Range> q;
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.FirstKey(), UINT64_MAX);
    q.Push(&late);
    EXPECT_EQ(q.FirstKey(), 1u);
    q.Push(&a);
    q.Push(&b);
    q.Push(&c);
    q.Push(&empty);
    EXPECT_EQ(q.FirstKey(), 0u);
    EXPECT_FALSE(q.Empty());

    const Taken t = Drain(q);
    EXPECT_EQ(t.order,
              (std::vector<std::string>{"c:0", "a:0", "b:0", "a:1", "a:2", "late:0", "late:1"}));
    std::vector<std::string> dropped = t.dropped;
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, (std::vector<std::string>{"a", "b", "c", "empty", "late"}));
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.FirstKey(), UINT64_MAX);
}

// Hundreds of ranges (the queue grows past its first storage several times)
// with random keys, many of them equal: every task comes in key order, ties
// newest range first, and Remove takes a range out wherever it stands.
TEST(WorkQueue, ManyRangesComeOutInKeyOrder) {
    std::mt19937 rng(24);
    std::vector<Range> ranges(600);
    WorkQueue<Range> q;
    for (size_t i = 0; i < ranges.size(); ++i) {
        Range& r = ranges[i];
        r.name = std::to_string(i);
        r.lo = High(rng() % 4, rng() % 50);
        r.width = 1 + rng() % 3;
        r.size = rng() % 4;
        q.Push(&r);
    }
    EXPECT_TRUE(q.Remove(&ranges[7]));
    EXPECT_FALSE(q.Remove(&ranges[7]));

    const Taken t = Drain(q);
    // The same order by brute force: among the ranges with tasks left, the
    // lowest next key, the highest index on a tie.
    std::vector<uint32_t> next(ranges.size(), 0);
    std::vector<std::string> want;
    for (;;) {
        size_t best = ranges.size();
        Range::Key bestKey = Range::kNoKey;
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (i == 7 || next[i] >= ranges[i].size) continue;
            const Range::Key key = ranges[i].lo + next[i] * ranges[i].width;
            if (key <= bestKey) {
                best = i;
                bestKey = key;
            }
        }
        if (best == ranges.size()) break;
        want.push_back(ranges[best].name + ":" + std::to_string(next[best]++));
    }
    ASSERT_EQ(t.order.size(), want.size());
    EXPECT_EQ(t.order, want);
    EXPECT_EQ(t.dropped.size(), ranges.size() - 1);
    EXPECT_EQ(ranges[7].next.load(), 0u);
}

// The owner and three thieves take from one queue while the owner still
// pushes: every task is taken once, and every range dropped once.
TEST(WorkQueue, OwnerAndThievesTakeEachTaskOnce) {
    constexpr int kRanges = 400;
    constexpr uint32_t kTasks = 50;
    std::vector<Range> ranges(kRanges);
    std::vector<std::atomic<int>> seen(kRanges * kTasks);
    WorkQueue<Range> q;
    std::atomic<bool> pushed{false};
    auto take = [&](WorkQueue<Range>::Lock how) {
        return q.TakeFirst(
            [&](Range& r) -> Task* {
                const uint32_t i = r.next.fetch_add(1);
                const auto index = static_cast<size_t>(&r - ranges.data());
                seen[index * kTasks + i].fetch_add(1);
                return reinterpret_cast<Task*>(&r);
            },
            [](Range* r) { r->dropped.fetch_add(1); }, how);
    };
    auto worker = [&](WorkQueue<Range>::Lock how) {
        while (!pushed.load() || !q.Empty()) take(how);
    };
    std::vector<std::thread> thieves;
    thieves.emplace_back(worker, WorkQueue<Range>::Lock::Try);
    thieves.emplace_back(worker, WorkQueue<Range>::Lock::Try);
    thieves.emplace_back(worker, WorkQueue<Range>::Lock::Wait);
    for (int i = 0; i < kRanges; ++i) {
        ranges[i].lo = static_cast<Range::Key>(i % 37) * 1000;
        ranges[i].size = kTasks;
        q.Push(&ranges[i]);
        if (i % 8 == 0) take(WorkQueue<Range>::Lock::Wait);
    }
    pushed.store(true);
    worker(WorkQueue<Range>::Lock::Wait);
    for (std::thread& t : thieves) t.join();
    for (size_t k = 0; k < seen.size(); ++k) ASSERT_EQ(seen[k].load(), 1) << "task " << k;
    for (const Range& r : ranges) EXPECT_EQ(r.dropped.load(), 1) << &r - ranges.data();
}

// While one thread holds the lock (here: it is inside its take), a try gives
// nothing at once and takes nothing; once the lock is free it takes as ever.
TEST(WorkQueue, ATryOnAHeldLockGivesNothing) {
    Range r{"r", 0, 1, 2};
    WorkQueue<Range> q;
    q.Push(&r);
    std::promise<void> inside;
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    auto noDrop = [](Range*) {};
    std::thread owner([&] {
        q.TakeFirst(
            [&](Range& range) -> Task* {
                range.next.fetch_add(1);
                inside.set_value();
                // Woken by the test thread's leave.set_value() below.
                left.wait();
                return reinterpret_cast<Task*>(&range);
            },
            noDrop);
    });
    // Woken by the owner's inside.set_value(), under the queue's lock.
    inside.get_future().wait();
    bool called = false;
    Task* task = q.TakeFirst(
        [&](Range&) -> Task* {
            called = true;
            return nullptr;
        },
        noDrop, WorkQueue<Range>::Lock::Try);
    EXPECT_EQ(task, nullptr);
    EXPECT_FALSE(called);
    EXPECT_EQ(r.next.load(), 1u);
    leave.set_value();
    owner.join();

    task = q.TakeFirst(
        [&](Range& range) -> Task* {
            range.next.fetch_add(1);
            return reinterpret_cast<Task*>(&range);
        },
        noDrop, WorkQueue<Range>::Lock::Try);
    EXPECT_NE(task, nullptr);
    EXPECT_EQ(r.next.load(), 2u);
    EXPECT_TRUE(q.Empty());
}

}  // namespace
