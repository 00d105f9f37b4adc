#include "cli/Stop.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/NamedObjects.h"

namespace cli {

namespace {

std::atomic<int> g_cause{0};
std::atomic<bool> g_stopped{false};
bool g_pipeIgnored = false;
// RequestStop raises it; WriteOut waits for it. One descriptor, not a
// pipe's two: under a low limit on descriptors every one is the search's.
int g_wake = -1;

sigset_t RunSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, sig);
    return set;
}

// How writes to `fd` can be held up by a reader; asked once per descriptor.
struct OutKind {
    bool blocks = false;
    // A pipe's size in bytes (0: not a pipe), and the size of each of its
    // buffers, a page.
    size_t pipeSize = 0;
    size_t page = 4096;
};

OutKind KindOf(int fd) {
    static std::atomic<int> s_fd{-1};
    static OutKind s_kind;
    if (s_fd.load(std::memory_order_acquire) == fd) return s_kind;
    struct stat st;
    OutKind kind;
    const bool known = ::fstat(fd, &st) == 0;
    kind.blocks = known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd) != 0);
    if (known && S_ISFIFO(st.st_mode)) {
        const int size = ::fcntl(fd, F_GETPIPE_SZ);
        const long page = ::sysconf(_SC_PAGESIZE);
        if (size > 0 && page > 0) {
            kind.pipeSize = static_cast<size_t>(size);
            kind.page = static_cast<size_t>(page);
        }
    }
    s_kind = kind;
    s_fd.store(fd, std::memory_order_release);
    return kind;
}

// Bytes that a write to the pipe takes without waiting, whatever the reader
// does meanwhile: its free buffers, one kept back for a buffer the reader has
// read part of. Each buffer holds a page; the bytes queued fill all but the
// first and last of the buffers they use. 0 when it cannot be told.
size_t PipeRoom(int fd, const OutKind& kind) {
    int queued = 0;
    if (kind.pipeSize == 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return 0;
    const size_t buffers = kind.pipeSize / kind.page;
    const size_t used = (static_cast<size_t>(queued) + kind.page - 1) / kind.page + 1;
    return used >= buffers ? 0 : (buffers - used) * kind.page;
}

bool Failed(int error) {
    // A reader gone away ends the run at once, as the signal the write would
    // have raised does: there is nothing more to report to.
    if (error == EPIPE && !g_pipeIgnored) DieBy(SIGPIPE);
    RequestStop(kStopWriteFailed);
    errno = error;
    return false;
}

// The stop came from a signal: the rows in hand are the report's last, and
// what of them fits without waiting goes out now, as whole rows; the rest,
// and everything after, is dropped (false, errno EINTR). One step of at most
// a pipe's free room each, while the output says it takes bytes at once.
bool WriteLast(int fd, const char* p, size_t size, char rowEnd, const OutKind& kind) {
    while (size > 0) {
        size_t n = size;
        if (kind.blocks) {
            pollfd one{fd, POLLOUT, 0};
            if (::poll(&one, 1, 0) != 1 || (one.revents & POLLOUT) == 0) return Failed(EINTR);
            // A pipe that polls writable takes PIPE_BUF bytes at least.
            n = std::min(size, std::max<size_t>(PipeRoom(fd, kind), PIPE_BUF));
            if (n < size) {
                const void* end = ::memrchr(p, rowEnd, n);
                if (end == nullptr) return Failed(EINTR);
                n = static_cast<size_t>(static_cast<const char*>(end) - p) + 1;
            }
        }
        const ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return Failed(errno == EAGAIN ? EINTR : errno);
        }
        p += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

bool TakeStandardStreams() {
    bool outClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) outClosed = true;
        // The lowest free number is `fd` itself: 0, 1 and 2 are taken in order.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
    return outClosed;
}

void TakeSignals() {
    const sigset_t set = RunSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old);
    g_pipeIgnored = old.sa_handler == SIG_IGN;
    g_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

bool PipeSignalWasIgnored() {
    return g_pipeIgnored;
}

void RequestStop(int cause) {
    int none = 0;
    g_cause.compare_exchange_strong(none, cause);
    if (g_stopped.exchange(true)) return;
    if (g_wake >= 0) {
        const uint64_t one = 1;
        // Raised once and never read: it stays readable for every waiter.
        [[maybe_unused]] const ssize_t n = ::write(g_wake, &one, sizeof one);
    }
}

bool StopRequested() {
    return g_stopped.load(std::memory_order_acquire);
}

int StopCause() {
    return g_cause.load();
}

void WatchSignals() {
    const sigset_t set = RunSignals();
    sigset_t end;
    sigemptyset(&end);
    sigaddset(&end, SIGUSR1);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1) return;
        RequestStop(sig);
        // The search sees the stop at its next poll, a waiting write at once,
        // and the main thread then ends the run (EndWatch's SIGUSR1). Waited
        // for 80 ms at most: a write that blocks in the kernel is not ours to
        // wake, and the run is ended here instead.
        const timespec wait{0, 80'000'000};
        for (;;) {
            const int got = sigtimedwait(&end, nullptr, &wait);
            if (got == SIGUSR1) return;
            if (got < 0 && errno == EINTR) continue;
            DieBy(sig);
        }
    }
}

void EndWatch(std::thread& watcher) {
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
}

bool WriteOut(int fd, const char* p, size_t size, char rowEnd) {
    if (fd < 0) return Failed(EBADF);
    const OutKind kind = KindOf(fd);
    while (size > 0) {
        if (StopRequested()) {
            return StopCause() > 0 ? WriteLast(fd, p, size, rowEnd, kind) : Failed(EINTR);
        }
        size_t n = size;
        // A pipe with room for more than a piece takes as much as it has room
        // for at once: a row on every line of a 122 MB file went out in 40,000
        // writes of 4 KiB, each waking the reader, with a poll before each.
        const size_t room = kind.blocks ? PipeRoom(fd, kind) : 0;
        if (room > PIPE_BUF) {
            n = std::min(size, room);
            if (n < size) {
                if (const void* end = ::memrchr(p, rowEnd, n)) {
                    n = static_cast<size_t>(static_cast<const char*>(end) - p) + 1;
                }
            }
        } else if (kind.blocks) {
            n = std::min<size_t>(size, PIPE_BUF);
            if (n < size) {
                if (const void* end = ::memrchr(p, rowEnd, n)) {
                    n = static_cast<size_t>(static_cast<const char*>(end) - p) + 1;
                }
            }
            // Woken by the reader making room (POLLOUT), by the reader going
            // away (POLLERR: the write below then fails with EPIPE), or by a
            // stop: RequestStop raises the wake event, for a signal as for a
            // failed write elsewhere.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {g_wake, POLLIN, 0}};
            const int ready = ::poll(fds, g_wake >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Failed(errno);
            }
            if ((fds[1].revents & POLLIN) != 0) continue;  // the stop, seen above
        }
        const ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Failed(errno);
        }
        p += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

void DieBy(int sig) {
    tx::os::EndPrivateObjectNamespace();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    // A signal whose default is not to end the process: end it as 128 + sig.
    ::_exit(128 + sig);
}

}  // namespace cli
