#pragma once
// Descriptor tables a thread has to itself.
//
// Every open and close of a process's threads takes the lock of the one table
// they share, and on many cores that lock is what opening thousands of small
// files waits for. A thread that copies the table (OwnDescriptorTable) opens
// and closes in its copy alone. A descriptor it opens then means nothing in
// any other thread, nor theirs in it: another thread that needs the same file
// or directory opens it again through this one (ReopenFromThread), and only
// the thread that opened a descriptor may close it.
#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace tx::os {

// The calling thread's id (the kernel's, not the library's handle).
int ThreadId();

// Gives the calling thread a table of its own, a copy of the process's at this
// moment (descriptors open in it stay open in the copy until this thread closes
// them or ends). False, with the table still shared, when the system refuses.
bool OwnDescriptorTable();

// Whether the calling thread has a table of its own.
bool OnOwnDescriptorTable();

// Closes every descriptor of the calling thread's own table (nothing on the
// shared one). A copy holds what was open when it was made, locks included,
// and the kernel drops a thread's table only after a join of the thread has
// returned: a thread that is done closes its copy itself first.
void CloseOwnTable();

// Handles kept open for the process (a cache of them, say) serve a thread with
// a table of its own only when they were open before its copy was made. Read
// this after opening such a handle on the process's table, and keep it with
// it; InThisTable tells whether the calling thread's table has the handle.
uint64_t DescriptorEpoch();
bool InThisTable(uint64_t openedAt);

// What a descriptor is open on, as fstat tells it.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
    bool operator==(const FileIdentity& o) const {
        return known && o.known && dev == o.dev && ino == o.ino;
    }
};
// Of descriptor `fd` of the calling thread's table; not known when fstat fails.
FileIdentity IdentityOf(int fd);

// The file or directory that descriptor `fd` of thread `tid` of this process
// is open on, opened again in the calling thread's table with `flags`: the same
// file, not its name looked up again. -1, with errno set, when it cannot be
// (no /proc, or `fd` is no longer open there); ESTALE when what opened is not
// `expected` (a /proc of another process, say).
int ReopenFromThread(int tid, int fd, int flags, const FileIdentity& expected);

// Whether /proc is this process's: its /proc/self is our pid, and our pid's
// entry there holds this thread. A /proc mounted for another PID namespace
// would reopen another process's descriptors.
bool ProcIsOurs();

// For tests: opens in place of /proc (the same arguments; -1 and errno to
// refuse), so a test can make it fail or lie. Null puts /proc back. Set it
// while no search runs.
using ReopenHook = std::function<int(int tid, int fd, int flags)>;
void SetReopenHook(ReopenHook hook);

}  // namespace tx::os
