#include "platform/WorkerThread.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tx::os {

namespace {

// Never destroyed: a detached thread may still end after static destruction began.
struct Registry {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

void ThreadEnded() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    --r.running;
    r.ended.notify_all();
}

ThreadStartHook& StartHook() {
    static ThreadStartHook hook;
    return hook;
}

// Nothing may leave a thread, but what ended a job is never passed over in
// silence: it is said on standard error, where nothing else is left to say it.
void ReportEscaped(const char* what) {
    std::fprintf(stderr, "worker thread ended by an exception: %s\n", what);
}

void RunJob(CWinThread* thread) {
    try {
        thread->InitInstance();
    } catch (const std::exception& e) {
        ReportEscaped(e.what());
    } catch (...) {
        ReportEscaped("unknown");
    }
    // Read once the job has had its say, but before ExitInstance: an object that
    // does not delete itself may be freed by its owner as soon as that returns.
    const bool autoDelete = thread->m_bAutoDelete;
    try {
        thread->ExitInstance();
    } catch (const std::exception& e) {
        ReportEscaped(e.what());
    } catch (...) {
        ReportEscaped("unknown");
    }
    if (autoDelete) delete thread;
    ThreadEnded();
}

}  // namespace

CWinThread* AfxBeginThread(CWinThread* thread) {
    if (thread == nullptr) return nullptr;
    Registry& r = TheRegistry();
    {
        std::lock_guard lock(r.mutex);
        ++r.running;
    }
    std::thread started;
    int error = 0;
    if (!StartThread(
            started, [thread] { RunJob(thread); }, error)) {
        if (thread->m_bAutoDelete) delete thread;
        ThreadEnded();
        errno = error;
        return nullptr;
    }
    started.detach();
    return thread;
}

bool StartThread(std::thread& out, std::function<void()> job, int& error) {
    if (const ThreadStartHook& hook = StartHook()) {
        error = hook();
        if (error != 0) return false;
    }
    try {
        out = std::thread(std::move(job));
    } catch (const std::system_error& e) {
        error = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return false;
    }
    return true;
}

void SetThreadStartHook(ThreadStartHook hook) {
    StartHook() = std::move(hook);
}

void WaitForWorkerThreads() {
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex);
    r.ended.wait(lock, [&r] { return r.running == 0; });
}

int RunningWorkerThreads() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.running;
}

}  // namespace tx::os
