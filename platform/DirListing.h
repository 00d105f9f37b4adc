#pragma once
// FindFirstFileA / FindNextFileA over a DirCursor: every entry of the directory,
// "." and ".." included where the file system has them, in the order the file
// system gives. Nothing is sorted or filtered here.
#include <cstdint>
#include <string>

namespace tx::os {

class DirCursor;

inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;

// One entry. Only real directories carry FILE_ATTRIBUTE_DIRECTORY: a symbolic
// link, also one to a directory, is reported as a file (and is never descended
// into). The size is that of the file a link points to, 0 when it cannot be had.
struct FindData {
    uint32_t dwFileAttributes = 0;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    std::string cFileName;
};

class DirListing {
  public:
    DirListing() = default;
    DirListing(const DirListing&) = delete;
    DirListing& operator=(const DirListing&) = delete;
    ~DirListing();  // FindClose

    // FindFirstFileA with "*.*" on `dir`. False, with the last error set, when the
    // listing cannot start; true with the first entry in `out` otherwise.
    bool First(const DirCursor& dir, FindData& out);
    // FindNextFileA. False at the end (last error ERROR_NO_MORE_FILES) or when the
    // listing breaks off (last error the errno).
    bool Next(FindData& out);

  private:
    bool Fill(FindData& out);
    void Close();
    void* m_dir = nullptr;  // DIR*
    int m_dirFd = -1;
    std::string m_path;  // the listed directory, for fault injection
    int m_delivered = 0;
};

}  // namespace tx::os
