#pragma once
// The rewriter's one door to the disk. Every call is the system call of the
// same name, returning its result or -errno; the real one is Real(), and the
// tests hand the rewriter a fake that fails a chosen call part way (a disk
// that fills half way through a write), which root cannot make happen.
//
// Threads: any; the real one keeps no state.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tx::rewrite {

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    virtual int Open(const std::string& path, int flags, mode_t mode = 0);
    virtual int Close(int fd);
    virtual int Fstat(int fd, struct stat& st);
    // The whole of `len` bytes, retried over short writes: 0 or -errno.
    virtual int WriteAt(int fd, const char* data, size_t len, uint64_t at);
    virtual int Truncate(int fd, uint64_t size);
    virtual int Fsync(int fd);
    // Flushes the whole file system that `fd` lies on (syncfs).
    virtual int SyncFs(int fd);
    virtual int Rename(const std::string& from, const std::string& to);
    virtual int Unlink(const std::string& path);
    virtual int Fchown(int fd, uid_t uid, gid_t gid);
    virtual int Fchmod(int fd, mode_t mode);
    // The extended attributes of `from` set on `to`: 0, or -errno of the first
    // that could not be set (a file system without them is no failure).
    virtual int CopyXattrs(int from, int to);

    static FileSystem& Real();
};

// The whole content of an open file from its start; false with `error` set.
bool ReadAll(FileSystem& fs, int fd, std::string& out, int& error);
// Writes `content` to a new file at `path` (mode 0600, O_EXCL), flushed to
// disk unless `flush` is false (the caller flushes its file system); 0 or
// -errno, nothing left at `path` on failure.
int WriteNewFile(FileSystem& fs, const std::string& path, std::string_view content,
                 bool flush = true);

}  // namespace tx::rewrite
