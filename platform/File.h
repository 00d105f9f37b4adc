#pragma once
// CreateFileA / ReadFile / CloseHandle for the searched files: opened read-only
// and close-on-exec, relative to a DirCursor. Only regular files open: a FIFO,
// socket or device counts as a file that cannot be opened (opening a FIFO would
// block the walk), and so does the file excluded with ExcludeFromSearch.
#include <cstdint>
#include <string>

#include "platform/ThreadFiles.h"

namespace tx::os {

class DirCursor;
enum class EntryType : uint8_t;

class File {
  public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Invalid, with the last error set, when the file cannot be opened.
    static File OpenForRead(const DirCursor& dir, const std::string& name);
    // The same for an entry a listing gave as `type`: one it knew as a regular
    // file is opened without a stat, and while nothing is excluded from the
    // search (ExcludeFromSearch) its descriptor is not checked either: it is
    // open, and Check tells whether it is a file to read. A small file then
    // costs one open, one read and one close (see ShortReadEnds).
    static File OpenEntry(const DirCursor& dir, const std::string& name, EntryType type);

    // False while the descriptor's type and size are not checked yet.
    bool Checked() const { return !m_pending; }
    // Checks them now, if they are not yet: false, with the last error set
    // and the file closed, when it is not a regular file to read (a FIFO, a
    // device or a directory put in the place of the name that was listed).
    bool Check();
    // Reads of this file that bring fewer bytes than asked for have reached
    // its end (DirCursor::ShortReadEnds of the directory it was opened from).
    bool ShortReadEnds() const { return m_shortReadEnds; }
    // An unchecked file read to its end by its first read, which is the size
    // it had; the read saw that it was a file to read.
    void KnowSize(int64_t bytes) {
        m_size = bytes;
        m_pending = false;
    }

    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor; -1 when not open.
    int Fd() const { return m_fd; }
    // The size the descriptor had when the file was opened (its type check
    // takes it anyway), so a reader need not ask again; -1 when not open or
    // not checked yet.
    int64_t SizeAtOpen() const { return m_fd >= 0 ? m_size : -1; }
    // Up to `size` bytes; the count that arrived, 0 at the end or on failure.
    // A failure (EIO from a device, EINVAL from a pseudo file, anything but the
    // end) is kept as ReadError, so a reader can tell it from the end.
    uint32_t Read(void* buf, uint32_t size);
    // The same from `offset`, without moving the file position.
    uint32_t ReadAt(void* buf, uint32_t size, uint64_t offset);
    // The errno of the first read that failed, 0 while none has.
    int32_t ReadError() const { return m_readError; }
    // A second descriptor on the same open file (close-on-exec), with the same
    // size at open: for reading parts of one file on several threads.
    File Duplicate() const;
    // The same for the calling thread, when this descriptor lies in the table
    // of thread `tid` alone (ThreadFiles.h): the same file opened again, and
    // checked to be (ESTALE when it is not, or when this one's identity is
    // not known).
    File ReopenedFrom(int tid) const;
    // This very descriptor, for a reader on a thread whose table holds it:
    // the copy never closes it, so the original must outlive it.
    File Borrowed() const;
    // Device and inode, known once the descriptor is checked.
    const FileIdentity& Identity() const { return m_identity; }
    // Gives the descriptor up without closing it (to the thread that may).
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Standard input as a file to read from where it stands to its end,
    // whatever it is (a pipe, a terminal, a file): a stream, of size 0 at open.
    // Invalid, with the last error set, when it is closed.
    static File StandardInput();
    // A file named by the user, whatever it is: a regular file is opened as
    // OpenForRead opens it; a FIFO, a character device or a socket is opened
    // without waiting for a writer and read on as a stream, as standard
    // input is. Invalid, with the last error set (EISDIR for a directory),
    // when it cannot be opened.
    static File OpenNamed(const std::string& path);
    // The descriptor `fd` (taken over) read on as a stream, as standard input
    // is: the read end of a pipe that another thread fills, say.
    static File Stream(int fd);
    // Read only on, never mapped nor read at an offset, and never cut short as
    // a pseudo file that reads on without end would be.
    bool IsStream() const { return m_stream; }
    // Whether bytes (or the end, or an error) are there to read within `ms`
    // milliseconds; for a stream, whose reads may wait.
    bool WaitReadable(int ms) const;

  private:
    File(int fd, int64_t size) : m_fd(fd), m_size(size) {}
    static File OpenChecked(int dirFd, const std::string& name);
    uint32_t Failed(int32_t error);
    int m_fd = -1;
    int64_t m_size = -1;
    int32_t m_readError = 0;
    bool m_stream = false;
    bool m_pending = false;  // see Checked
    bool m_shortReadEnds = false;
    bool m_borrowed = false;  // see Borrowed
    FileIdentity m_identity;
};

// Files with the identity of `fd` (device and inode) are never opened by
// OpenForRead: the command line's own output, when it is written into the
// tree being searched, would otherwise feed the search with its own rows.
// Call before the search starts; a negative or non-regular fd changes nothing.
// The exclusion lasts for the life of the process, so keep `fd` open meanwhile.
void ExcludeFromSearch(int fd);

// Up to `size` bytes of `file` from `offset`, without moving the file position
// and without keeping a failure as the file's ReadError: for a peek at a file
// that another reader owns. The count that arrived, 0 at the end or on failure
// (with the last error set).
uint32_t ReadAt(const File& file, void* buf, uint32_t size, uint64_t offset);
// The same, read on until `size` bytes arrived, the end came or a read failed:
// the count that arrived.
uint64_t ReadAllAt(const File& file, void* buf, uint64_t size, uint64_t offset);

// A stream's read waits for bytes in short steps and asks `stop` between
// them: true ends the read there as if the stream had ended (the search is
// being cancelled). Set before the search starts; null asks nothing.
void SetStreamStop(bool (*stop)());

}  // namespace tx::os
