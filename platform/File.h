#pragma once
// CreateFileA / ReadFile / CloseHandle for the searched files: opened read-only
// and close-on-exec, relative to a DirCursor. Only regular files open: a FIFO,
// socket or device counts as a file that cannot be opened (opening a FIFO would
// block the walk), and so does the file excluded with ExcludeFromSearch.
#include <cstdint>
#include <string>

namespace tx::os {

class DirCursor;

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

    bool IsOpen() const { return m_fd >= 0; }
    // Up to `size` bytes; the count that arrived, 0 at the end or on failure.
    uint32_t Read(void* buf, uint32_t size);

  private:
    explicit File(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Files with the identity of `fd` (device and inode) are never opened by
// OpenForRead: the command line's own output, when it is written into the
// tree being searched, would otherwise feed the search with its own rows.
// Call before the search starts; a negative or non-regular fd changes nothing.
// The exclusion lasts for the life of the process, so keep `fd` open meanwhile.
void ExcludeFromSearch(int fd);

}  // namespace tx::os
