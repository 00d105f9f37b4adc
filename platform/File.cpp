#include "platform/File.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/LastError.h"
#include "platform/ThreadFiles.h"

namespace tx::os {

namespace {

struct Identity {
    std::atomic<uint64_t> dev{0};
    std::atomic<uint64_t> ino{0};
};

// A few slots are plenty: the command line excludes its standard output.
std::array<Identity, 4> g_excluded;
std::atomic<int> g_excludedCount{0};

bool IsExcluded(const struct stat& st) {
    const int n = g_excludedCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (g_excluded[i].dev.load(std::memory_order_relaxed) == st.st_dev &&
            g_excluded[i].ino.load(std::memory_order_relaxed) == st.st_ino)
            return true;
    }
    return false;
}

// fstat on a descriptor. glibc's fstat asks for fstatat(fd, "", AT_EMPTY_PATH),
// which the kernel takes as a lookup of a path: the plain call costs about a
// fifth less (measured on small files opened, checked, read and closed).
int StatFd(int fd, struct stat& st) {
#if defined(__x86_64__) && defined(SYS_fstat)
    return static_cast<int>(::syscall(SYS_fstat, fd, &st));
#else
    return ::fstat(fd, &st);
#endif
}

// Why a file of this type and identity is not read; 0 when it is.
int Refusal(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENXIO;
    if (IsExcluded(st)) return EBUSY;
    return 0;
}

std::atomic<bool (*)()> g_streamStop{nullptr};

// Waits until `fd` has bytes to read, its writer went away, or the stop asks
// to end: false for the stop. Polled every 20 ms, so a cancel is seen within
// that while no byte comes (`tail -f` into a pipe).
bool WaitForBytes(int fd) {
    for (;;) {
        bool (*stop)() = g_streamStop.load(std::memory_order_acquire);
        if (stop != nullptr && stop()) return false;
        pollfd one{fd, POLLIN, 0};
        const int ready = ::poll(&one, 1, stop != nullptr ? 20 : -1);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the read says why
    }
}

// Opens `name` for reading without waiting for a writer (a FIFO put in the
// place of a regular file); -1 with errno set.
int OpenNonBlocking(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

File::File(File&& other) noexcept
    : m_fd(other.m_fd),
      m_size(other.m_size),
      m_readError(other.m_readError),
      m_stream(other.m_stream),
      m_pending(other.m_pending),
      m_shortReadEnds(other.m_shortReadEnds),
      m_borrowed(other.m_borrowed),
      m_identity(other.m_identity) {
    other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0 && !m_borrowed) ::close(m_fd);
        m_fd = other.m_fd;
        m_size = other.m_size;
        m_readError = other.m_readError;
        m_stream = other.m_stream;
        m_pending = other.m_pending;
        m_shortReadEnds = other.m_shortReadEnds;
        m_borrowed = other.m_borrowed;
        m_identity = other.m_identity;
        other.m_fd = -1;
    }
    return *this;
}

File::~File() {
    if (m_fd >= 0 && !m_borrowed) ::close(m_fd);
}

File File::OpenForRead(const DirCursor& dir, const std::string& name) {
    return OpenChecked(dir.IsValid() ? dir.Fd() : AT_FDCWD, name);
}

File File::OpenChecked(int dirFd, const std::string& name) {
    // Only regular files are opened at all: opening a device can act on it
    // (a watchdog starts counting), and opening a FIFO blocks until a writer
    // comes. Links to files are followed.
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) {
        SetLastError(errno);
        return {};
    }
    if (int err = Refusal(st)) {
        SetLastError(err);
        return {};
    }
    // The name may have changed hands since: the type is checked again on the
    // descriptor. O_NONBLOCK stays set; it does nothing to a regular file.
    int fd = OpenNonBlocking(dirFd, name.c_str());
    if (fd < 0) {
        SetLastError(errno);
        return {};
    }
    int err = StatFd(fd, st) != 0 ? errno : Refusal(st);
    if (err != 0) {
        ::close(fd);
        SetLastError(err);
        return {};
    }
    File file(fd, st.st_size);
    file.m_identity = FileIdentity{st.st_dev, st.st_ino, true};
    return file;
}

File File::OpenEntry(const DirCursor& dir, const std::string& name, EntryType type) {
    const int dirFd = dir.IsValid() ? dir.Fd() : AT_FDCWD;
    // A link, a FIFO or a device as listed is checked by name before it is
    // opened, as ever.
    if (type != EntryType::Regular) return OpenChecked(dirFd, name);
    // Regular as listed: O_NONBLOCK keeps a FIFO put in its place since from
    // blocking the open, and the descriptor's type is what counts.
    const int fd = OpenNonBlocking(dirFd, name.c_str());
    if (fd < 0) {
        SetLastError(errno);
        return {};
    }
    if (g_excludedCount.load(std::memory_order_acquire) == 0) {
        File file(fd, -1);
        file.m_pending = true;
        file.m_shortReadEnds = dir.ShortReadEnds();
        return file;
    }
    struct stat st;
    const int err = StatFd(fd, st) != 0 ? errno : Refusal(st);
    if (err != 0) {
        ::close(fd);
        SetLastError(err);
        return {};
    }
    File file(fd, st.st_size);
    file.m_identity = FileIdentity{st.st_dev, st.st_ino, true};
    return file;
}

bool File::Check() {
    if (m_fd < 0) return false;
    if (!m_pending) return true;
    struct stat st;
    const int err = StatFd(m_fd, st) != 0 ? errno : Refusal(st);
    if (err != 0) {
        if (!m_borrowed) ::close(m_fd);
        m_fd = -1;
        SetLastError(err);
        return false;
    }
    m_size = st.st_size;
    m_identity = FileIdentity{st.st_dev, st.st_ino, true};
    m_pending = false;
    return true;
}

uint32_t File::Failed(int32_t error) {
    SetLastError(error);
    if (m_readError == 0) m_readError = error;
    return 0;
}

uint32_t File::Read(void* buf, uint32_t size) {
    if (m_fd < 0) return Failed(EBADF);
    if (m_stream && !WaitForBytes(m_fd)) return 0;
    for (;;) {
        ssize_t n = ::read(m_fd, buf, size);
        if (n >= 0) return static_cast<uint32_t>(n);
        if (errno == EINTR) continue;
        return Failed(errno);
    }
}

uint32_t File::ReadAt(void* buf, uint32_t size, uint64_t offset) {
    if (m_fd < 0) return Failed(EBADF);
    for (;;) {
        ssize_t n = ::pread(m_fd, buf, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<uint32_t>(n);
        if (errno == EINTR) continue;
        return Failed(errno);
    }
}

File File::Duplicate() const {
    if (m_fd < 0) {
        SetLastError(EBADF);
        return {};
    }
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(errno);
        return {};
    }
    File copy(fd, m_size);
    copy.m_pending = m_pending;
    copy.m_shortReadEnds = m_shortReadEnds;
    copy.m_identity = m_identity;
    return copy;
}

File File::ReopenedFrom(int tid) const {
    if (m_fd < 0) {
        SetLastError(EBADF);
        return {};
    }
    const int fd = ReopenFromThread(tid, m_fd, O_RDONLY | O_NOCTTY | O_NONBLOCK, m_identity);
    if (fd < 0) {
        SetLastError(errno);
        return {};
    }
    File copy(fd, m_size);
    copy.m_pending = m_pending;
    copy.m_shortReadEnds = m_shortReadEnds;
    copy.m_identity = m_identity;
    return copy;
}

File File::Borrowed() const {
    File copy(m_fd, m_size);
    copy.m_pending = m_pending;
    copy.m_shortReadEnds = m_shortReadEnds;
    copy.m_identity = m_identity;
    copy.m_borrowed = true;
    return copy;
}

File File::StandardInput() {
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(errno);
        return {};
    }
    struct stat st;
    if (StatFd(fd, st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(EISDIR);
        return {};
    }
    File file(fd, 0);
    file.m_stream = true;
    return file;
}

File File::OpenNamed(const std::string& path) {
    // Not blocking: a FIFO opens at once, writer or not, and the first read
    // waits for one (poll reports no hang-up on a FIFO no writer has opened).
    const int fd = OpenNonBlocking(AT_FDCWD, path.c_str());
    if (fd < 0) {
        SetLastError(errno);
        return {};
    }
    struct stat st;
    if (StatFd(fd, st) != 0) {
        SetLastError(errno);
        ::close(fd);
        return {};
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsExcluded(st))) {
        ::close(fd);
        SetLastError(S_ISDIR(st.st_mode) ? EISDIR : EBUSY);
        return {};
    }
    if (S_ISREG(st.st_mode)) {
        // Known, so that a worker can open it again in its own table to read
        // a piece of it.
        File file(fd, st.st_size);
        file.m_identity = FileIdentity{st.st_dev, st.st_ino, true};
        return file;
    }
    // Our own descriptor: the reads may block once poll has seen bytes.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    File file(fd, 0);
    file.m_stream = true;
    return file;
}

bool File::WaitReadable(int ms) const {
    if (m_fd < 0) return true;
    pollfd one{m_fd, POLLIN, 0};
    // Woken by the writer's bytes or its end; the caller's timeout sees a
    // cancel.
    const int ready = ::poll(&one, 1, ms);
    return ready != 0;
}

File File::Stream(int fd) {
    File file(fd, 0);
    file.m_stream = true;
    return file;
}

void SetStreamStop(bool (*stop)()) {
    g_streamStop.store(stop, std::memory_order_release);
}

void ExcludeFromSearch(int fd) {
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (IsExcluded(st)) return;
    const int n = g_excludedCount.load(std::memory_order_relaxed);
    if (n >= static_cast<int>(g_excluded.size())) return;
    g_excluded[n].dev.store(st.st_dev, std::memory_order_relaxed);
    g_excluded[n].ino.store(st.st_ino, std::memory_order_relaxed);
    g_excludedCount.store(n + 1, std::memory_order_release);
}

uint32_t ReadAt(const File& file, void* buf, uint32_t size, uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(file.Fd(), buf, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<uint32_t>(n);
        if (errno == EINTR) continue;
        SetLastError(errno);
        return 0;
    }
}

uint64_t ReadAllAt(const File& file, void* buf, uint64_t size, uint64_t offset) {
    auto* to = static_cast<char*>(buf);
    uint64_t done = 0;
    while (done < size) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(size - done, uint64_t{1} << 30));
        const uint32_t got = ReadAt(file, to + done, want, offset + done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

}  // namespace tx::os
