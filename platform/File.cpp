#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/FaultInjection.h"
#include "platform/LastError.h"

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

// Why a file of this type and identity is not read; 0 when it is.
int Refusal(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENXIO;
    if (IsExcluded(st)) return EBUSY;
    return 0;
}

// Opens `name` for reading without waiting for a writer (a FIFO put in the
// place of a regular file); -1 with errno set.
int OpenNonBlocking(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

thread_local OpenAhead* t_ahead = nullptr;

}  // namespace

File::File(File&& other) noexcept : m_fd(other.m_fd), m_size(other.m_size) {
    other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_size = other.m_size;
        other.m_fd = -1;
    }
    return *this;
}

File::~File() {
    if (m_fd >= 0) ::close(m_fd);
}

File File::OpenForRead(const DirCursor& dir, const std::string& name) {
    if (int32_t err = fault::Injected(fault::Op::OpenFile, name)) {
        SetLastError(err);
        return {};
    }
    const int dirFd = dir.IsValid() ? dir.Fd() : AT_FDCWD;
    for (OpenAhead* a = t_ahead; a != nullptr; a = a->m_outer) {
        if (a->m_fd >= 0 && a->m_dirFd == dirFd && a->m_name == name) {
            return File(std::exchange(a->m_fd, -1), a->m_size);
        }
    }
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
    int err = ::fstat(fd, &st) != 0 ? errno : Refusal(st);
    if (err != 0) {
        ::close(fd);
        SetLastError(err);
        return {};
    }
    return File(fd, st.st_size);
}

OpenAhead::OpenAhead(const DirCursor& dir, FindData& find)
    : m_dirFd(dir.IsValid() ? dir.Fd() : AT_FDCWD), m_name(find.cFileName), m_outer(t_ahead) {
    t_ahead = this;
    struct stat st;
    // Regular as listed: opened without a stat first, since a name that has
    // changed hands since is caught on the descriptor, and O_NONBLOCK keeps a
    // FIFO put there from blocking the open.
    if (find.type == EntryType::Regular && fault::Injected(fault::Op::OpenFile, m_name) == 0) {
        const int fd = OpenNonBlocking(m_dirFd, m_name.c_str());
        if (fd >= 0) {
            if (::fstat(fd, &st) == 0) {
                find.SetSize(st.st_size);
                if (Refusal(st) == 0) {
                    m_fd = fd;
                    m_size = st.st_size;
                    return;
                }
            }
            ::close(fd);
        }
    }
    if (find.sizeKnown) return;
    // As the listing would have: a link has its target's size, a broken one none.
    const int flags = find.type == EntryType::Link ? 0 : AT_SYMLINK_NOFOLLOW;
    find.SetSize(::fstatat(m_dirFd, m_name.c_str(), &st, flags) == 0 ? st.st_size : 0);
}

OpenAhead::~OpenAhead() {
    if (m_fd >= 0) ::close(m_fd);
    t_ahead = m_outer;
}

uint32_t File::Read(void* buf, uint32_t size) {
    if (m_fd < 0) {
        SetLastError(EBADF);
        return 0;
    }
    for (;;) {
        ssize_t n = ::read(m_fd, buf, size);
        if (n >= 0) return static_cast<uint32_t>(n);
        if (errno == EINTR) continue;
        SetLastError(errno);
        return 0;
    }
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

}  // namespace tx::os
