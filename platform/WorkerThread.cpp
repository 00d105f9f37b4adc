#include "platform/WorkerThread.h"

#include <condition_variable>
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

void RunJob(CWinThread* thread) {
    try {
        thread->InitInstance();
    } catch (...) {
        // Nothing may leave the thread; the job counts as ended.
    }
    // Read once the job has had its say, but before ExitInstance: an object that
    // does not delete itself may be freed by its owner as soon as that returns.
    const bool autoDelete = thread->m_bAutoDelete;
    try {
        thread->ExitInstance();
    } catch (...) {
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
    try {
        std::thread(RunJob, thread).detach();
    } catch (const std::system_error&) {
        if (thread->m_bAutoDelete) delete thread;
        ThreadEnded();
        return nullptr;
    }
    return thread;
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
