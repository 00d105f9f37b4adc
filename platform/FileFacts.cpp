/*
 * Answers questions about names and descriptors with direct system calls, keeping no state between
 * calls. The type queries share one mapping from stat mode to kind and report a failed stat as
 * None. The small-file reader opens first and checks the type on the descriptor, so the file
 * checked is the file read.
 */
#include "platform/FileFacts.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace tx::os {

void CloseDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

int64_t DescriptorLimit() {
    rlimit limit{};
    // A failed query and an unlimited setting both give -1, so callers cannot tell them apart.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<int64_t>(limit.rlim_cur);
}

int OpenDescriptorsBelow(int below) {
    int open = 0;
    for (int fd = 0; fd < below; ++fd) {
        // F_GETFD fails on a number that is not open; this costs one system call per number below
        // the bound.
        if (::fcntl(fd, F_GETFD) != -1) ++open;
    }
    return open;
}

namespace {

NameKind KindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return NameKind::Directory;
    if (S_ISREG(st.st_mode)) return NameKind::Regular;
    // An unfollowed symbolic link lands here, as do FIFOs, sockets and devices.
    return NameKind::Other;
}

}  // namespace

NameKind KindAt(int dirFd, const std::string& name, Follow follow) {
    struct stat st;
    const int flags = follow == Follow::Yes ? 0 : AT_SYMLINK_NOFOLLOW;
    // With Follow::Yes a link to nothing fails here and gives None; unfollowed, the same link is
    // Other.
    if (::fstatat(dirFd, name.c_str(), &st, flags) != 0) return NameKind::None;
    return KindOf(st);
}

NameKind KindOfPath(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return NameKind::None;
    return KindOf(st);
}

bool OnPseudoFileSystem(int fd) {
    struct statfs fs;
    // A descriptor that cannot be queried counts as an ordinary file system.
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case PSTOREFS_MAGIC:
        case BPF_FS_MAGIC:
        case 0x62656570:  // configfs
            return true;
        default:
            return false;
    }
}

int32_t ReadSmallFileAt(int dirFd, const std::string& name, size_t most, std::string& out) {
    out.clear();
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A non-directory in the path or a loop of links is reported as no such file.
    if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? ENOENT : errno;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ENOENT;
    }
    char buf[65536];
    int32_t error = 0;
    while (out.size() < most) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Bytes read before the failure stay in `out`.
            error = errno;
            break;
        }
        if (got == 0) break;
        // With `most` 100000, full reads bring 65536 and then 34464 bytes, and the loop ends
        // without another read.
        out.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return error;
}

int OpenDirectoryPath(const std::string& path) {
    // O_DIRECTORY makes any other file type fail with ENOTDIR; the caller must close the
    // descriptor.
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace tx::os
