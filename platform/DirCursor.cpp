#include "platform/DirCursor.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/LastError.h"
#include "platform/ThreadFiles.h"

namespace tx::os {

namespace {

// The components of `dir` other than empty ones and ".", and whether one is "..".
std::vector<std::string_view> Components(std::string_view dir, bool& hasDotDot) {
    std::vector<std::string_view> parts;
    hasDotDot = false;
    size_t i = 0;
    while (i < dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string_view::npos) j = dir.size();
        std::string_view part = dir.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (part == "..") hasDotDot = true;
            parts.push_back(part);
        }
        i = j + 1;
    }
    return parts;
}

// `base` (absolute, "/" or without a trailing slash) with `dir` applied as the
// kernel walks it lexically; ".." at the root stays at the root.
std::string JoinLexically(std::string base, std::string_view dir) {
    bool hasDotDot = false;
    if (!dir.empty() && dir.front() == '/') base = "/";
    for (std::string_view part : Components(dir, hasDotDot)) {
        if (part == "..") {
            size_t slash = base.rfind('/');
            base.resize(slash == 0 ? 1 : slash);
            continue;
        }
        if (base.size() > 1) base.push_back('/');
        base.append(part);
    }
    return base;
}

// The path the kernel knows for `fd`; "" when it is too long or unknown.
std::string PathOfFd(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size() || buf[0] != '/') return {};
    return std::string(buf.data(), n);
}

// Cleared when the kernel (or a sandbox's filter) turns openat2 down: every
// cursor is then entered as a handle that only names its directory.
std::atomic<bool> g_openat2{true};

}  // namespace

DirCursor::DirCursor(int fd, std::string path)
    : m_fd(fd), m_path(std::make_shared<const PathPart>(PathPart{nullptr, std::move(path)})) {}

DirCursor::DirCursor(DirCursor&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_readable(other.m_readable),
      m_onParentsMount(other.m_onParentsMount),
      m_listed(other.m_listed.load(std::memory_order_relaxed)),
      m_shortReadEnds(other.m_shortReadEnds.load(std::memory_order_relaxed)),
      m_identity(other.m_identity) {
    other.m_fd = -1;
    other.m_path.reset();
    other.m_readable = other.m_onParentsMount = false;
}

std::string DirCursor::Path() const {
    size_t size = 0;
    for (const PathPart* p = m_path.get(); p != nullptr; p = p->parent.get()) {
        size += p->text.size() + 1;
    }
    std::string path(size, '\0');
    size_t end = size;
    for (const PathPart* p = m_path.get(); p != nullptr; p = p->parent.get()) {
        end -= p->text.size();
        path.replace(end, p->text.size(), p->text);
        if (p->parent != nullptr) path[--end] = '/';
    }
    path.erase(0, end);
    // Below the root the join gives "//name".
    if (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    return path;
}

DirCursor& DirCursor::operator=(DirCursor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_readable = other.m_readable;
        m_onParentsMount = other.m_onParentsMount;
        m_listed.store(other.m_listed.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_shortReadEnds.store(other.m_shortReadEnds.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
        m_identity = other.m_identity;
        other.m_fd = -1;
        other.m_path.reset();
        other.m_readable = other.m_onParentsMount = false;
    }
    return *this;
}

bool DirCursor::ReopenedFrom(int tid, DirCursor& out) const {
    // Only a name: it serves to enter and open what lies below it.
    const int fd = ReopenFromThread(tid, m_fd, O_PATH | O_DIRECTORY, m_identity);
    if (fd < 0) {
        SetLastError(errno);
        return false;
    }
    out = DirCursor(fd, m_path);
    out.m_identity = m_identity;
    out.m_onParentsMount = m_onParentsMount;
    out.m_shortReadEnds.store(m_shortReadEnds.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
    return true;
}

bool DirCursor::Identify() {
    m_identity = IdentityOf(m_fd);
    return m_identity.known;
}

void DirCursor::CloseHandle() {
    // Learnt from the handle while there is one, for the cursors opened again.
    ShortReadEnds();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_readable = false;
}

bool DirCursor::ReopenedByPath(DirCursor& out) const {
    const std::string path = Path();
    if (path.empty() || path[0] != '/' || !m_identity.known) {
        SetLastError(ESTALE);
        return false;
    }
    // Only a name, as ReopenedFrom gives. A link put in place of any part of
    // the path leads elsewhere, which the identity tells.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno);
        return false;
    }
    if (!(IdentityOf(fd) == m_identity)) {
        ::close(fd);
        SetLastError(ESTALE);
        return false;
    }
    out = DirCursor(fd, m_path);
    out.m_identity = m_identity;
    out.m_onParentsMount = m_onParentsMount;
    out.m_shortReadEnds.store(m_shortReadEnds.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
    return true;
}

DirCursor::~DirCursor() {
    if (m_fd >= 0) ::close(m_fd);
}

DirCursor DirCursor::ProcessCurrent() {
    int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno);
        return {};
    }
    std::string path;
    if (char* cwd = ::getcwd(nullptr, 0)) {
        path = cwd;
        std::free(cwd);
    } else {
        path = PathOfFd(fd);
    }
    return DirCursor(fd, std::move(path));
}

bool DirCursor::ShortReadEnds() const {
    int8_t known = m_shortReadEnds.load(std::memory_order_relaxed);
    if (known < 0) {
        // Several threads may learn it at once; they learn the same.
        struct statfs fs;
        known = 0;
        if ((m_fd >= 0 ? ::fstatfs(m_fd, &fs) : ::statfs(".", &fs)) == 0) {
            switch (static_cast<unsigned long>(fs.f_type)) {
                case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
                case XFS_SUPER_MAGIC:
                case BTRFS_SUPER_MAGIC:
                case TMPFS_MAGIC:
                case F2FS_SUPER_MAGIC:
                    known = 1;
                    break;
                default:
                    break;
            }
        }
        m_shortReadEnds.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

int DirCursor::OpenSubdirectory(const std::string& name) const {
    // "name/." is resolved only with the right to search the directory, as a
    // listing through a naming handle asks; no link is followed on the way
    // and no mount crossed, so the directory lies on this cursor's mount.
    const std::string dot = name + "/.";
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    const long fd = ::syscall(SYS_openat2, m_fd, dot.c_str(), &how, sizeof how);
    if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM) g_openat2.store(false, std::memory_order_relaxed);
        SetLastError(errno);
        return -1;
    }
    return static_cast<int>(fd);
}

bool DirCursor::Enter(const std::string& dir, FollowLinks follow, DirCursor& out) const {
    // One plain name below a cursor with a path: the name is all it keeps.
    const bool plain = !dir.empty() && dir.find('/') == std::string::npos && dir != "." &&
                       dir != ".." && m_path != nullptr && !m_path->text.empty();
    if (plain && follow == FollowLinks::No && m_fd >= 0 &&
        g_openat2.load(std::memory_order_relaxed)) {
        // A subdirectory as the walk meets it: one handle that lists it too.
        // Anything but success (a mount point, a link, no right to read or
        // search it) is entered as ever below, which gives the error as ever.
        const int fd = OpenSubdirectory(dir);
        if (fd >= 0) {
            out = DirCursor(fd, std::make_shared<const PathPart>(PathPart{m_path, dir}));
            out.m_readable = true;
            out.m_onParentsMount = true;
            out.m_shortReadEnds.store(ShortReadEnds() ? 1 : 0, std::memory_order_relaxed);
            return true;
        }
    }
    const bool absolute = !dir.empty() && dir.front() == '/';
    // A trailing slash makes the kernel follow a link as the last component
    // even with O_NOFOLLOW, so it is dropped when links must be refused.
    std::string target = dir;
    if (follow == FollowLinks::No) {
        while (target.size() > 1 && target.back() == '/') target.pop_back();
    }
    const char* name = target.empty() ? "." : target.c_str();
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
    // Relative to this cursor; a cursor that refers to nothing stands for the
    // process's working directory.
    int base = (absolute || m_fd < 0) ? AT_FDCWD : m_fd;
    int fd = ::openat(base, name, flags);
    if (fd < 0) {
        SetLastError(errno);
        return false;
    }

    if (plain) {
        out = DirCursor(fd, std::make_shared<const PathPart>(PathPart{m_path, dir}));
        return true;
    }
    std::string path;
    bool hasDotDot = false;
    Components(dir, hasDotDot);
    if (hasDotDot) {
        // ".." after a link leads to the link target's parent, which no lexical
        // join can know: ask the kernel, and join only when it cannot tell.
        path = PathOfFd(fd);
    }
    if (path.empty()) {
        std::string from = absolute ? std::string("/") : Path();
        if (from.empty()) {
            DirCursor cwd = ProcessCurrent();
            from = cwd.Path().empty() ? std::string("/") : cwd.Path();
        }
        path = JoinLexically(std::move(from), dir);
    }
    out = DirCursor(fd, std::move(path));
    return true;
}

}  // namespace tx::os
