#include "platform/DirListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DirCursor.h"
#include "platform/LastError.h"

namespace tx::os {

namespace {

// A few hundred typical entries per call; a directory of a dozen entries
// takes one call that brings them and one that finds the end.
constexpr size_t kRecordBytes = 32 << 10;

}  // namespace

DirListing::~DirListing() {
    Close();
}

void DirListing::Close() {
    if (m_ownsFd && m_dirFd >= 0) ::close(m_dirFd);
    m_dirFd = -1;
    m_ownsFd = false;
    m_bufLen = m_bufPos = 0;
    m_atEnd = false;
}

bool DirListing::First(const DirCursor& dir, FindData& out, FileSizes sizes) {
    Close();
    m_sizes = sizes;
    if (dir.TakeForListing()) {
        m_dirFd = dir.Fd();
    } else {
        // The cursor's handle only names the directory (or is being read by
        // another listing): one opened for reading, which also checks the
        // right to list it.
        const int fd =
            ::openat(dir.IsValid() ? dir.Fd() : AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(errno);
            return false;
        }
        m_dirFd = fd;
        m_ownsFd = true;
    }
    if (m_buf == nullptr) m_buf.reset(new char[kRecordBytes]);  // not cleared: the kernel fills it
    if (!Fill(out)) {
        // An empty listing (no "." either) is "no file found", not the end.
        if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ENOENT);
        Close();
        return false;
    }
    return true;
}

bool DirListing::Next(FindData& out) {
    if (m_dirFd < 0) {
        SetLastError(EBADF);
        return false;
    }
    return Fill(out);
}

bool DirListing::Fill(FindData& out) {
    if (m_bufPos >= m_bufLen) {
        if (m_atEnd) {
            SetLastError(ERROR_NO_MORE_FILES);
            return false;
        }
        ssize_t n;
        do {
            n = ::getdents64(m_dirFd, m_buf.get(), kRecordBytes);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // After a failure the next call asks again, as readdir does.
            m_atEnd = n == 0;
            SetLastError(n == 0 ? ERROR_NO_MORE_FILES : errno);
            return false;
        }
        m_bufLen = static_cast<size_t>(n);
        m_bufPos = 0;
    }
    const auto* e = reinterpret_cast<const struct dirent64*>(m_buf.get() + m_bufPos);
    m_bufPos += e->d_reclen;
    out.cFileName.assign(e->d_name);
    out.dwFileAttributes = 0;
    out.nFileSizeHigh = 0;
    out.nFileSizeLow = 0;
    out.sizeKnown = false;

    switch (e->d_type) {
        case DT_DIR:
            out.type = EntryType::Directory;
            break;
        case DT_REG:
            out.type = EntryType::Regular;
            break;
        case DT_LNK:
            out.type = EntryType::Link;
            break;
        case DT_UNKNOWN:
            out.type = EntryType::Unknown;
            break;
        default:
            out.type = EntryType::Other;
            break;
    }
    struct stat st;
    if (out.type == EntryType::Unknown) {
        if (::fstatat(m_dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since, or not ours to see: a file that cannot be opened.
            out.type = EntryType::Other;
            out.SetSize(0);
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            out.type = EntryType::Directory;
        } else if (S_ISLNK(st.st_mode)) {
            out.type = EntryType::Link;
        } else {
            out.type = S_ISREG(st.st_mode) ? EntryType::Regular : EntryType::Other;
            out.SetSize(st.st_size);
            return true;
        }
    }
    if (out.type == EntryType::Directory) {
        out.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        out.sizeKnown = true;
        return true;
    }
    if (m_sizes == FileSizes::Skip) return true;
    // A link is a file of its target's size; one whose target is gone has none.
    const int flags = out.type == EntryType::Link ? 0 : AT_SYMLINK_NOFOLLOW;
    out.SetSize(::fstatat(m_dirFd, e->d_name, &st, flags) == 0 ? st.st_size : 0);
    return true;
}

}  // namespace tx::os
