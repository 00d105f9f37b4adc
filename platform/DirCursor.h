#pragma once
// The search's current directory: a directory handle and its path. The walk
// enters and restores it level by level and opens files relative to it; the
// process's working directory is never changed, so no other thread (nor a file
// dialog) can move it under a running walk, and depth is not bounded by PATH_MAX.
//
// A subdirectory entered by its plain name is opened for reading where it can
// be: its one handle then serves both to list it (DirListing) and to open its
// entries, and it is known to lie on its parent's mount. Other cursors (the
// working directory, a spec's path, a mount point) hold a handle that only
// names the directory; a listing opens the directory itself.
#include <atomic>
#include <memory>
#include <string>

#include "platform/ThreadFiles.h"

namespace tx::os {

enum class FollowLinks : bool { No = false, Yes = true };

class DirCursor {
  public:
    DirCursor() = default;  // refers to nothing
    DirCursor(DirCursor&& other) noexcept;
    DirCursor& operator=(DirCursor&& other) noexcept;
    DirCursor(const DirCursor&) = delete;
    DirCursor& operator=(const DirCursor&) = delete;
    ~DirCursor();

    // The process's working directory at this moment.
    static DirCursor ProcessCurrent();

    // SetCurrentDirectoryA: the directory `dir` names, absolute or relative to
    // this cursor ("" and trailing slashes allowed). With FollowLinks::No a
    // symbolic link as the last component is refused. False, with the last
    // error set, when it cannot be entered; `out` is then left alone.
    bool Enter(const std::string& dir, FollowLinks follow, DirCursor& out) const;

    // The same directory, for the calling thread, when this cursor's handle
    // lies in the table of thread `tid` alone (ThreadFiles.h): its path and
    // what was learnt of its mount go with it. False, with the last error set,
    // when it cannot be reopened, or what opened is not this directory
    // (ESTALE; Identify must have been called on the opener's thread).
    bool ReopenedFrom(int tid, DirCursor& out) const;
    // Learns the handle's device and inode, on the thread whose table has it,
    // for ReopenedFrom and ReopenedByPath to check against; false when fstat
    // fails.
    bool Identify();
    // Closes the handle and keeps what is known of the directory: its path,
    // its identity and its mount. Under a low limit on descriptors a directory
    // whose handle there is no room to keep is opened again by its path
    // whenever it is needed.
    void CloseHandle();
    // Whether the handle was closed by CloseHandle (the path is still known).
    bool Closed() const { return m_fd < 0 && m_path != nullptr; }
    // The same directory opened again by its path, for the calling thread:
    // false, with the last error set, when it cannot be opened, or what opened
    // is not the directory Identify saw (ESTALE: it was moved or replaced).
    bool ReopenedByPath(DirCursor& out) const;
    // Gives the handle up without closing it (to the thread that may close it).
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    bool IsValid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The handle is open for reading, so the first listing may read it. True
    // once per cursor: a later listing, or one at the same time on another
    // thread, opens the directory afresh (the handle's position is not theirs).
    bool TakeForListing() const {
        return m_readable && !m_listed.exchange(true, std::memory_order_relaxed);
    }
    // Entered by name from its parent without crossing a mount point: it lies
    // on the parent's file system (the same mount, the same kind).
    bool OnParentsMount() const { return m_onParentsMount; }
    // Its file system keeps files on a disk or in memory (ext2-4, XFS, Btrfs,
    // tmpfs, F2FS), where a read that brings fewer bytes than asked for has
    // reached the end of a regular file; a pseudo or network file system need
    // not. Learnt once per mount: a directory on its parent's mount is told it.
    bool ShortReadEnds() const;
    // GetCurrentDirectoryA: the absolute path, "/" for the root, never with a
    // trailing slash otherwise.
    std::string Path() const;

  private:
    // A path as the cursor it came from plus one name: a directory entered by
    // name costs its name, not a copy of its whole path, so a chain of cursors
    // 10,000 deep costs memory linear in its depth.
    struct PathPart {
        std::shared_ptr<const PathPart> parent;
        std::string text;  // an absolute path when there is no parent, else a name
    };
    DirCursor(int fd, std::string path);
    DirCursor(int fd, std::shared_ptr<const PathPart> path) : m_fd(fd), m_path(std::move(path)) {}
    // The subdirectory `name` opened for reading in one call, or -1 with the
    // last error set (EXDEV: a mount point).
    int OpenSubdirectory(const std::string& name) const;
    int m_fd = -1;
    std::shared_ptr<const PathPart> m_path;
    bool m_readable = false;
    bool m_onParentsMount = false;
    mutable std::atomic<bool> m_listed{false};
    // ShortReadEnds: -1 not learnt yet, else 0 or 1.
    mutable std::atomic<int8_t> m_shortReadEnds{-1};
    FileIdentity m_identity;
};

}  // namespace tx::os
