/*
 * Turns each system call's -1 and errno into one return value, negative on failure, and builds
 * whole-file reading and writing on top. WriteNewFile does every step through the FileSystem it is
 * given, so an override sees them all; ReadAll takes only the size that way and calls pread
 * itself. Both work by offset and leave the descriptor's file position alone.
 */
#include "rewrite/DiskPort.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace tx::rewrite {

namespace {

// Has to wrap the call directly, since a later call could overwrite errno. A failed open with
// ENOENT (2) comes back as -2.
int Result(int r) {
    return r < 0 ? -errno : r;
}

}  // namespace

int FileSystem::Open(const std::string& path, int flags, mode_t mode) {
    return Result(::open(path.c_str(), flags | O_CLOEXEC, mode));
}
int FileSystem::Close(int fd) {
    return Result(::close(fd));
}
int FileSystem::Fstat(int fd, struct stat& st) {
    return Result(::fstat(fd, &st));
}
// A short write moves all three values on: if 4 of 10 bytes at 100 are taken, 6 remain to be
// written at 104. After a failure the bytes already written stay in the file.
int FileSystem::WriteAt(int fd, const char* data, size_t len, uint64_t at) {
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        data += n;
        len -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return 0;
}
int FileSystem::Truncate(int fd, uint64_t size) {
    return Result(::ftruncate(fd, static_cast<off_t>(size)));
}
int FileSystem::Fsync(int fd) {
    return Result(::fsync(fd));
}
int FileSystem::SyncFs(int fd) {
    return Result(::syncfs(fd));
}
int FileSystem::Rename(const std::string& from, const std::string& to) {
    return Result(::rename(from.c_str(), to.c_str()));
}
int FileSystem::Unlink(const std::string& path) {
    return Result(::unlink(path.c_str()));
}
int FileSystem::Fchown(int fd, uid_t uid, gid_t gid) {
    return Result(::fchown(fd, uid, gid));
}
int FileSystem::Fchmod(int fd, mode_t mode) {
    return Result(::fchmod(fd, mode));
}

int FileSystem::CopyXattrs(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : -errno;
    if (size == 0) return 0;
    std::vector<char> names(static_cast<size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) return -errno;
    std::vector<char> value;
    // The list holds names back to back, each ending in a NUL: "user.a" and "user.bc" fill 15
    // bytes, and i goes 0, 7, 15. An attribute that cannot be read, perhaps removed since the
    // listing, is skipped.
    for (ssize_t i = 0; i < size;) {
        const char* name = names.data() + i;
        i += static_cast<ssize_t>(std::string_view(name).size()) + 1;
        const ssize_t len = ::fgetxattr(from, name, nullptr, 0);
        if (len < 0) continue;
        value.resize(static_cast<size_t>(len));
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0) continue;
        if (::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0) {
            // A trusted or security attribute may be ours to read and not to
            // set: the mode and owner still carry over.
            if (errno == EPERM || errno == ENOTSUP) continue;
            return -errno;
        }
    }
    return 0;
}

FileSystem& FileSystem::Real() {
    static FileSystem real;
    return real;
}

bool ReadAll(FileSystem& fs, int fd, std::string& out, int& error) {
    struct stat st {};
    if (const int r = fs.Fstat(fd, st); r < 0) {
        error = -r;
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        // Room is made before the read because pread asked for 0 bytes returns 0, which would pass
        // for the end of the file. A 100-byte file fills its buffer, which then grows to 65636;
        // the next read returns 0 and the text is trimmed to 100.
        if (got == out.size()) out.resize(out.size() + 65536);
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

int WriteNewFile(FileSystem& fs, const std::string& path, std::string_view content, bool flush) {
    const int fd = fs.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return fd;
    int r = fs.WriteAt(fd, content.data(), content.size(), 0);
    if (r == 0 && flush) r = fs.Fsync(fd);
    fs.Close(fd);
    // Removes only a file made here: had the path existed, O_EXCL would have failed the open and
    // the function returned before this.
    if (r < 0) fs.Unlink(path);
    return r;
}

}  // namespace tx::rewrite
