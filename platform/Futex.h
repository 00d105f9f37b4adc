#pragma once
// A sleep that one other thread ends: the sleeper waits while a 32-bit word is
// 0, a waker sets it and wakes that one sleeper. Straight on the kernel's
// futex, with no spinning or yielding of its own before it sleeps (the
// library's atomic wait yields the processor a few times first, which on a
// machine busy with other work hands it away for nothing).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tx::os {

// Returns true once `word` is not 0, false when `ms` milliseconds passed
// before (or a signal came). A negative `ms` sleeps with no limit.
inline bool SleepWhileZero(std::atomic<uint32_t>& word, int ms) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    if (word.load(std::memory_order_acquire) != 0) return true;
    timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0,
            ms < 0 ? nullptr : &limit, nullptr, 0);
    return word.load(std::memory_order_acquire) != 0;
}

// Sets `word` to 1 and wakes its sleeper, if one sleeps.
inline void WakeSleeper(std::atomic<uint32_t>& word) {
    word.store(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

}  // namespace tx::os
