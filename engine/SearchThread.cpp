#include "engine/SearchThread.h"

#include <sched.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "engine/LineReader.h"
#include "engine/Pipeline.h"
#include "platform/MessageBox.h"
#include "platform/NamedObjects.h"

namespace {

// The one search of this process. Start claims it before the thread exists
// and the job's object gives it up as it is destroyed, so a second Search in
// the gap before the job claims "SEARCH_RUNNING" is refused here.
std::atomic<SearchThread*> s_search{nullptr};

// The cancel asked for in this process; reset at the end of every search, as
// "CANCEL_SEARCH" is.
std::atomic<bool> s_cancel{false};

}  // namespace

bool SearchThread::Start(SearchRequest request) {
    auto* thread = new SearchThread(std::move(request));
    SearchThread* none = nullptr;
    if (!s_search.compare_exchange_strong(none, thread, std::memory_order_acq_rel)) {
        delete thread;
        return false;
    }
    // AfxBeginThread deletes an auto-deleting object it could not start, and
    // the destructor gives the claim back.
    return tx::os::AfxBeginThread(thread) != nullptr;
}

bool SearchThread::IsRunning() {
    return s_search.load(std::memory_order_acquire) != nullptr;
}

void SearchThread::Cancel() {
    s_cancel.store(true, std::memory_order_release);
}

int SearchThread::DefaultThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

SearchThread::SearchThread(SearchRequest request) : m_request(std::move(request)) {}

SearchThread::~SearchThread() {
    SearchThread* self = this;
    s_search.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

bool SearchThread::InitInstance() {
    SearchSink& sink = *m_request.sink;
    tx::os::Clock& clock = m_request.clock ? *m_request.clock : tx::os::Clock::Real();
    const int64_t start = clock.NowSeconds();

    std::unique_ptr<tx::os::NamedMutex> running = tx::os::NamedMutex::Create(kSearchRunningName);
    if (!running) {
        sink.Box(tx::os::ExplainObjectFailure("Cannot Create Mutex."), "SearchThread Error",
                 tx::os::MB_OK, tx::os::BoxPurpose::SearchObjects);
    } else {
        sink.BeginSearch();
        const tx::os::DirCursor cwd = tx::os::DirCursor::ProcessCurrent();
        WalkParams params;
        params.dirSpec = m_request.dirSpec;
        params.search = m_request.search;
        params.regex = m_request.regex;
        params.threads = m_request.threads > 0 ? m_request.threads : DefaultThreads();
        params.fs = m_request.fs ? m_request.fs : &tx::os::FileSystem::Real();
        params.cwd = &cwd;
        // 64 KiB reads instead of 3000-byte ones: a 256 MB file is searched in
        // 82 ms instead of 200 ms (warm cache); each worker has one buffer.
        params.readSize = kReadSize;
        if (m_request.rowCap > 0) params.rowCap = m_request.rowCap;
        params.cancelFlag = &s_cancel;
        params.cancelRequested = [] { return tx::os::PollNamedEvent(kCancelSearchName); };
        Pipeline(params, sink).Run();
        // Sized columns and every row applied before Search is offered again.
        sink.EndSearch();
    }
    running.reset();

    const int64_t end = clock.NowSeconds();
    s_cancel.store(false, std::memory_order_release);

    std::unique_ptr<tx::os::NamedEvent> cancel = tx::os::NamedEvent::Open(kCancelSearchName);
    if (!cancel) {
        sink.Box("Cannot Open CANCEL_SEARCH Event", "Error", tx::os::MB_ICONSTOP,
                 tx::os::BoxPurpose::SearchObjects);
        return true;
    }
    if (cancel->IsSet()) cancel->Reset();
    cancel.reset();

    sink.Status(std::to_string(end - start) + " Seconds");
    return true;
}
