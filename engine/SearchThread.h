#pragma once
// One search, on a thread of its own. The Search command copies the directory
// spec and the search string on the UI thread and calls Start, which refuses a
// second search while this process runs one. The job (InitInstance) claims
// "SEARCH_RUNNING", empties the report, walks the spec, sizes the columns, gives
// the mutex up, resets "CANCEL_SEARCH" if it was set and shows the elapsed time;
// then the thread ends and deletes this object.
//
// Everything here runs on the worker thread, except Start and IsRunning.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/WorkerThread.h"

inline constexpr const char* kSearchRunningName = "SEARCH_RUNNING";
inline constexpr const char* kCancelSearchName = "CANCEL_SEARCH";

class SearchThread : public tx::os::CWinThread {
public:
    // UI thread. Starts a search on copies of the two strings; false when this
    // process runs a search already or no thread could be started.
    static bool Start(std::string dirSpec, std::string search);
    // Any thread: whether this process's search job has not ended yet.
    static bool IsRunning();

    SearchThread(std::string dirSpec, std::string search);
    ~SearchThread() override;

    bool InitInstance() override;

    // The recursive walk of one directory spec.
    void WalkDir(std::string spec, std::string search);
    // The per-file step, for an entry of the directory the walk is in.
    void ScanFile(const tx::os::FindData& find, std::string search);

    // The read size and buffer every file's reader of the search uses.
    int32_t m_nReadSize = 0;
    char* m_pReadBuf = nullptr;

    // The search's current directory, entered and restored by the walk; files
    // are opened relative to it.
    tx::os::DirCursor m_cwd;
    // The current directory as walked: the spec's directory part as typed (empty
    // when it has no '/'), then the subdirectories entered, each followed by
    // '/'. A file's walked path is this plus its name; it keys the file's row.
    std::string m_strWalked;

private:
    std::string m_strDirSpec;
    std::string m_strSearch;
};
