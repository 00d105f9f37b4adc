#pragma once
// One search, on a thread of its own. The Search command copies the directory
// spec and the search string on the UI thread and calls Start, which refuses a
// second search while this process runs one. The job (InitInstance) claims
// "SEARCH_RUNNING", starts the report afresh, walks the spec on the request's
// threads, ends the report (columns sized, every call carried out), gives the
// mutex up, resets "CANCEL_SEARCH" if it was set and shows the elapsed time;
// then the thread ends and deletes this object.
//
// Everything the search reports goes to the request's sink; the disk and the
// time come from its file system and clock.
//
// Everything here runs on the worker thread, except Start, IsRunning, Cancel
// and DefaultThreads.
//
// Cancel. A cancel from this process (the window's Cancel, the command line's
// Ctrl-C) is the search's own atomic flag, read at every cancel point; the
// named event "CANCEL_SEARCH" is for a cancel from another process and is
// polled on a clock of its own (at most every 2 ms among all workers).
#include <cstdint>
#include <memory>
#include <string>

#include "engine/RegexMatcher.h"
#include "engine/SearchSink.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/WorkerThread.h"

inline constexpr const char* kSearchRunningName = "SEARCH_RUNNING";
inline constexpr const char* kCancelSearchName = "CANCEL_SEARCH";

struct SearchRequest {
    std::string dirSpec;
    std::string search;
    // The regular expression to search for in place of the string, or null.
    std::shared_ptr<const RegexMatcher> regex;
    // Outlives the search.
    SearchSink* sink = nullptr;
    // Worker threads; 0 or less takes DefaultThreads().
    int threads = 0;
    // Null takes the real ones.
    tx::os::FileSystem* fs = nullptr;
    tx::os::Clock* clock = nullptr;
    // Row bytes held ahead of the head of the order; 0 takes the default.
    size_t rowCap = 0;
};

class SearchThread : public tx::os::CWinThread {
  public:
    // UI thread. Starts a search on copies of the two strings; false when this
    // process runs a search already or no thread could be started.
    static bool Start(SearchRequest request);
    // Any thread: whether this process's search job has not ended yet.
    static bool IsRunning();
    // Any thread (not a signal handler): asks this process's search to stop at
    // its next poll, as Cancel Search and Ctrl-C do. Like "CANCEL_SEARCH", the
    // request holds until the end of the search, where it is reset.
    static void Cancel();
    // The CPUs this process may run on, at least 1.
    static int DefaultThreads();

    explicit SearchThread(SearchRequest request);
    ~SearchThread() override;

    // The job, on the calling thread. Tests call it directly.
    bool InitInstance() override;

  private:
    SearchRequest m_request;
};
