/*
 * Passes directory and file calls to the platform layer and hands its per-thread last error back
 * as a value, read right after the failing call, before a later one can replace it.
 */
#include "platform/FileSystem.h"

#include <ctime>

#include "platform/Clock.h"
#include "platform/LastError.h"

namespace tx::os {

namespace {

class RealFileSystem final : public FileSystem {
  public:
    bool Enter(const DirCursor& from, const std::string& dir, FollowLinks follow, DirCursor& out,
               int32_t& error) override {
        if (from.Enter(dir, follow, out)) return true;
        error = GetLastError();
        return false;
    }

    Listing List(const DirCursor& dir) override { return ListUntil(dir, {}); }

    Listing ListUntil(const DirCursor& dir, const std::function<bool()>& stop) override {
        // About a millisecond of listing between two questions.
        constexpr size_t kAskEvery = 4096;
        Listing listing;
        DirListing cursor;
        FindData find;
        if (!cursor.First(dir, find, FileSizes::Skip)) {
            listing.startError = GetLastError();
            return listing;
        }
        do {
            listing.entries.push_back(std::move(find));
            // Asked at 4096, 8192 entries and so on, so never for a smaller directory; a stopped
            // listing keeps nextError 0, like a complete one.
            if (stop && listing.entries.size() % kAskEvery == 0 && stop()) return listing;
        } while (cursor.Next(find));
        // Next returns false at the end and on failure alike; only the code tells them apart.
        const int32_t code = GetLastError();
        if (code != ERROR_NO_MORE_FILES) listing.nextError = code;
        return listing;
    }

    File Open(const DirCursor& dir, const FindData& entry, int32_t& error) override {
        File file = File::OpenEntry(dir, entry.cFileName, entry.type);
        if (!file.IsOpen()) error = GetLastError();
        return file;
    }
};

class RealClock final : public Clock {
  public:
    int64_t NowSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
};

}  // namespace

FileSystem& FileSystem::Real() {
    // Built on the first call, once even when threads race.
    static RealFileSystem fs;
    return fs;
}

Clock& Clock::Real() {
    static RealClock clock;
    return clock;
}

}  // namespace tx::os
