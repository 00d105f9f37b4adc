#pragma once
// FindFirstFileA / FindNextFileA over a DirCursor: every entry of the directory,
// "." and ".." included where the file system has them, in the order the file
// system gives. Nothing is sorted or filtered here.
#include <cstdint>
#include <memory>
#include <string>

namespace tx::os {

class DirCursor;

inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;

// The entry's type as the listing learnt it, a link not followed.
enum class EntryType : uint8_t { Unknown, Directory, Regular, Link, Other };

// One entry. Only real directories carry FILE_ATTRIBUTE_DIRECTORY: a symbolic
// link, also one to a directory, is reported as a file (and is never descended
// into). The size is that of the file a link points to, 0 when it cannot be had.
struct FindData {
    uint32_t dwFileAttributes = 0;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    std::string cFileName;
    // Beyond the record the scanner reads: what the listing knew of the entry,
    // and whether the two size fields hold its size (always so unless the
    // listing was asked to leave sizes out).
    EntryType type = EntryType::Unknown;
    bool sizeKnown = false;

    void SetSize(int64_t bytes) {
        const auto s = static_cast<uint64_t>(bytes < 0 ? 0 : bytes);
        nFileSizeHigh = static_cast<uint32_t>(s >> 32);
        nFileSizeLow = static_cast<uint32_t>(s & 0xffffffffu);
        sizeKnown = true;
    }
};

// Whether the listing looks up each file's size. A walk that reads a file's
// size only when it scans the file leaves them out: a file then costs no stat
// unless the file system gives no type (the stat that finds the type gives the
// size with it).
enum class FileSizes : bool { Skip = false, Fill = true };

class DirListing {
  public:
    DirListing() = default;
    DirListing(const DirListing&) = delete;
    DirListing& operator=(const DirListing&) = delete;
    ~DirListing();  // FindClose

    // FindFirstFileA with "*.*" on `dir`. False, with the last error set, when the
    // listing cannot start; true with the first entry in `out` otherwise. `sizes`
    // holds for every entry of this listing.
    bool First(const DirCursor& dir, FindData& out, FileSizes sizes = FileSizes::Fill);
    // FindNextFileA. False at the end (last error ERROR_NO_MORE_FILES) or when the
    // listing breaks off (last error the errno).
    bool Next(FindData& out);

  private:
    bool Fill(FindData& out);
    void Close();
    // The directory's records are read straight into a buffer of the listing's
    // own, from the cursor's handle where it may be read (no second open).
    int m_dirFd = -1;
    bool m_ownsFd = false;
    std::unique_ptr<char[]> m_buf;
    size_t m_bufLen = 0;  // bytes of records in m_buf
    size_t m_bufPos = 0;  // the next record's offset
    bool m_atEnd = false;
    FileSizes m_sizes = FileSizes::Fill;
};

}  // namespace tx::os
