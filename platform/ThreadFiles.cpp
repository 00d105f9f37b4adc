#include "platform/ThreadFiles.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace tx::os {

int ThreadId() {
    thread_local const int tid = static_cast<int>(::syscall(SYS_gettid));
    return tid;
}

namespace {

// Each copy of the table takes the next value before it is made: a handle
// whose epoch, read after it was opened, is below a copy's was open when that
// copy was made, so it is in the copy.
std::atomic<uint64_t> g_epoch{0};
thread_local uint64_t t_copiedAt = 0;  // 0: the process's table

}  // namespace

bool OwnDescriptorTable() {
    const uint64_t copy = g_epoch.fetch_add(1) + 1;
    if (::unshare(CLONE_FILES) != 0) return false;
    t_copiedAt = copy;
    return true;
}

bool OnOwnDescriptorTable() {
    return t_copiedAt != 0;
}

uint64_t DescriptorEpoch() {
    return g_epoch.load();
}

bool InThisTable(uint64_t openedAt) {
    return t_copiedAt == 0 || openedAt < t_copiedAt;
}

int ReopenFromThread(int tid, int fd, int flags) {
    // The thread's own view of its table: /proc/self/fd is the first thread's.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/task/%d/fd/%d", static_cast<int>(::getpid()), tid,
                  fd);
    return ::open(link, flags | O_CLOEXEC);
}

}  // namespace tx::os
