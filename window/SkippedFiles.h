#pragma once
// What the last search could not read: the files that passed the filter but
// could not be opened or read, and the directories that could not be entered
// or listed, each with its errno. The window stays silent about them while it
// searches and lists them on demand (View > "Skipped Files...").
//
// Threads: Clear and Add come from the search's workers, one call at a time;
// Take comes from the UI thread, at any moment. A mutex of its own keeps the
// two apart. Only the first entries are kept, at most kKept of them and
// kKeptBytes of paths (a path has no length limit), so a tree of countless
// unreadable files costs a bounded amount of memory; the rest are counted.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class SkippedFiles {
  public:
    struct Entry {
        std::string path;  // as walked, bytes
        int32_t error = 0;
        // Why, in words, where an errno does not say it (a file a replace
        // left alone because it changed since the search); empty otherwise.
        std::string reason;
    };
    struct Snapshot {
        std::vector<Entry> entries;  // in the search's order, at most kKept
        uint64_t total = 0;          // every skipped entry, kept or not
    };

    static constexpr size_t kKept = 10000;
    static constexpr size_t kKeptBytes = size_t{16} << 20;

    void Clear();
    void Add(std::string path, int32_t error, std::string reason = {});
    Snapshot Take() const;
    // Every skipped entry, kept or not.
    uint64_t Total() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    uint64_t m_total = 0;
    size_t m_bytes = 0;
    // Once one entry is not kept, no later one is: the list stays a prefix.
    bool m_full = false;
};
