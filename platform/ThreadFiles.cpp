#include "platform/ThreadFiles.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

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

ReopenHook& Hook() {
    static ReopenHook hook;
    return hook;
}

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

void CloseOwnTable() {
    if (t_copiedAt == 0) return;
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, 0U, ~0U, 0U) == 0) return;
#endif
    rlimit limit{};
    const int most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                         ? static_cast<int>(limit.rlim_cur)
                         : 65536;
    for (int fd = 0; fd < most; ++fd) ::close(fd);
}

uint64_t DescriptorEpoch() {
    return g_epoch.load();
}

bool InThisTable(uint64_t openedAt) {
    return t_copiedAt == 0 || openedAt < t_copiedAt;
}

FileIdentity IdentityOf(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return FileIdentity{st.st_dev, st.st_ino, true};
}

int ReopenFromThread(int tid, int fd, int flags, const FileIdentity& expected) {
    int opened = -1;
    if (const ReopenHook& hook = Hook()) {
        opened = hook(tid, fd, flags | O_CLOEXEC);
    } else {
        // The thread's own view of its table: /proc/self/fd is the first thread's.
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%d/task/%d/fd/%d", static_cast<int>(::getpid()),
                      tid, fd);
        opened = ::open(link, flags | O_CLOEXEC);
    }
    if (opened < 0) return -1;
    // A /proc of another PID namespace has a process of our number too, and
    // opens its descriptors without a word.
    if (!(IdentityOf(opened) == expected)) {
        ::close(opened);
        errno = ESTALE;
        return -1;
    }
    return opened;
}

bool ProcIsOurs() {
    if (Hook()) return true;
    char buf[32];
    const ssize_t n = ::readlink("/proc/self", buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    if (std::strtol(buf, nullptr, 10) != static_cast<long>(::getpid())) return false;
    const std::string task =
        "/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(ThreadId());
    return ::access(task.c_str(), F_OK) == 0;
}

void SetReopenHook(ReopenHook hook) {
    Hook() = std::move(hook);
}

}  // namespace tx::os
