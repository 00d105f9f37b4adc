#pragma once
// A search that hangs must fail its test, not the suite's time limit: the job
// runs on a thread of its own, and when it has not ended in time the test
// program says what it was doing and ends at once, failed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace watchdog {

// Longer under the sanitizers, which slow a search down by ten times or more.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 10;
#else
inline constexpr int kSlowdown = 1;
#endif

// Runs `job` and returns when it has ended; if it is still running after
// `limit`, prints "HANG: " and `what()` to standard error and ends the program
// with status 3 (its threads cannot be stopped from outside).
inline void Within(std::chrono::milliseconds limit, const std::function<void()>& job,
                   const std::function<std::string()>& what) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread runner([&] {
        job();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    // Woken by the runner when the job has ended; the time limit is the only
    // other way out, and it ends the program.
    if (!cv.wait_for(lock, limit * kSlowdown, [&] { return done; })) {
        const std::string text = "HANG: " + what() + "\n";
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(3);
    }
    lock.unlock();
    runner.join();
}

}  // namespace watchdog
