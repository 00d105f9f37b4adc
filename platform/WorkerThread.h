#pragma once
// CWinThread / AfxBeginThread: a one-shot job on a thread of its own. The thread
// runs InitInstance, then ExitInstance, and deletes its object when the job ends
// (m_bAutoDelete). Nobody joins it; WaitForWorkerThreads lets the window wait for
// a running search before its state is destroyed.
#include <functional>
#include <thread>

namespace tx::os {

class CWinThread {
public:
    CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    virtual ~CWinThread() = default;

    // The job, on the new thread. Its result is ignored beyond running
    // ExitInstance afterwards.
    virtual bool InitInstance() = 0;
    virtual int ExitInstance() { return 0; }

    bool m_bAutoDelete = true;
};

// Starts `thread` at normal priority with the default stack. Returns it, or null
// when no thread could be started (the object is then deleted if auto-deleting).
CWinThread* AfxBeginThread(CWinThread* thread);

// Blocks until every thread started by AfxBeginThread has ended.
void WaitForWorkerThreads();
// How many such threads run now.
int RunningWorkerThreads();

// A joinable thread running `job` in `out`. False, with `error` set (EAGAIN
// when the system has no thread to give), when none could be started; `job`
// then never runs.
bool StartThread(std::thread& out, std::function<void()> job, int& error);

// For tests: asked before every thread StartThread and AfxBeginThread start;
// an errno refuses that thread as the system would, 0 lets it start. Null
// removes it. Set it while no thread is being started.
using ThreadStartHook = std::function<int()>;
void SetThreadStartHook(ThreadStartHook hook);

}  // namespace tx::os
