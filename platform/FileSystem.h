#pragma once
// The search's one door to the disk: entering directories, listing them and
// opening the files it reads. The engine is handed a FileSystem; the real one
// is Real(), and tests hand it a fake that records what was asked and makes
// chosen calls fail (the tests run as root, where permissions cannot).
//
// Threads: any; the real one keeps no state, and several workers call it at
// once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/File.h"

namespace tx::os {

// Every entry of one directory, in the order the file system gave them.
struct Listing {
    std::vector<FindData> entries;
    // FindFirstFileA's error when the listing could not start (no entries then),
    // 0 when it started.
    int32_t startError = 0;
    // FindNextFileA's error when the listing broke off after `entries`; 0 when
    // it ran to its end.
    int32_t nextError = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // DirCursor::Enter: `dir` from `from`. False with `error` set when it cannot.
    virtual bool Enter(const DirCursor& from, const std::string& dir, FollowLinks follow,
                       DirCursor& out, int32_t& error) = 0;
    // Lists `dir` whole. Sizes are left out (the open finds them).
    virtual Listing List(const DirCursor& dir) = 0;
    // List, asking `stop` every few thousand entries: true ends the listing
    // there, with the entries so far (a search that is cancelled does not wait
    // for a directory of 200,000 entries). A file system that cannot stop
    // early lists whole.
    virtual Listing ListUntil(const DirCursor& dir, const std::function<bool()>& stop) {
        (void)stop;
        return List(dir);
    }
    // Opens the listed `entry` of `dir` for reading; an invalid File with
    // `error` set when it cannot be read (see File::OpenEntry).
    virtual File Open(const DirCursor& dir, const FindData& entry, int32_t& error) = 0;

    // The process's file system.
    static FileSystem& Real();
};

}  // namespace tx::os
