#pragma once
// Clang's thread-safety attributes, and a mutex they know: state marked
// TX_GUARDED_BY(m) is read and written only by a holder of `m`, and a function
// marked TX_REQUIRES(m) is called only by one; the clang-tsa preset
// (-Wthread-safety, warnings as errors) checks both at every build. Other
// compilers see nothing.
#include <mutex>

#if defined(__clang__)
#define TX_THREAD_ATTR(x) __attribute__((x))
#else
#define TX_THREAD_ATTR(x)
#endif

#define TX_CAPABILITY(x) TX_THREAD_ATTR(capability(x))
#define TX_SCOPED_CAPABILITY TX_THREAD_ATTR(scoped_lockable)
#define TX_GUARDED_BY(x) TX_THREAD_ATTR(guarded_by(x))
#define TX_PT_GUARDED_BY(x) TX_THREAD_ATTR(pt_guarded_by(x))
#define TX_REQUIRES(...) TX_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define TX_EXCLUDES(...) TX_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define TX_ACQUIRE(...) TX_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define TX_RELEASE(...) TX_THREAD_ATTR(release_capability(__VA_ARGS__))
#define TX_TRY_ACQUIRE(...) TX_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define TX_NO_THREAD_SAFETY_ANALYSIS TX_THREAD_ATTR(no_thread_safety_analysis)

namespace tx::os {

// std::mutex, as the analysis sees it.
class TX_CAPABILITY("mutex") Mutex {
  public:
    void lock() TX_ACQUIRE() { m_mutex.lock(); }
    void unlock() TX_RELEASE() { m_mutex.unlock(); }
    bool try_lock() TX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

  private:
    std::mutex m_mutex;
};

// std::lock_guard of a Mutex.
class TX_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) TX_ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
    ~MutexLock() TX_RELEASE() { m_mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_mutex;
};

}  // namespace tx::os
