#pragma once
// Where a replace keeps what it needs to be undone and to survive a kill: the
// originals of the files it rewrote with a manifest of their hashes (until the
// next replace, or for seven days), and a journal of the writes under way (the
// temporary files it may leave, the in-place writes it may leave half done),
// which the next start reads to put every file back whole.
//
// One per user: a directory `replace` in the user's cache directory, mode
// 0700, held by a lock that one replace, undo or recovery takes at a time.
// Keep, Record and the journal calls are safe from several workers at once.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/DiskPort.h"

namespace tx::rewrite {

// One file of the last replace: where it is, where its original is kept, and
// the hashes of its content before and after.
struct UndoEntry {
    std::string path;
    std::string kept;
    uint64_t hashBefore = 0;
    uint64_t hashAfter = 0;
};

inline constexpr int64_t kKeepSeconds = 7 * 24 * 3600;

class ReplaceStore {
  public:
    // `dir` is the store's own directory (created 0700 if missing).
    explicit ReplaceStore(std::string dir, FileSystem& fs = FileSystem::Real());
    ~ReplaceStore();
    ReplaceStore(const ReplaceStore&) = delete;
    ReplaceStore& operator=(const ReplaceStore&) = delete;

    // $XDG_CACHE_HOME/trawlex/replace, else ~/.cache/trawlex/replace.
    static std::string DefaultDir();

    // Makes the directory, checks that it is the user's own and private, and
    // takes the lock: false with `error` set (EWOULDBLOCK: another replace or
    // undo holds it). Then puts back what an interrupted replace left (the
    // journal) and drops originals older than seven days.
    bool Open(int& error);
    // What the journal put back at Open: one line per file, for the user.
    const std::vector<std::string>& Recovered() const { return m_recovered; }

    // The room the originals of a replace may take without asking: 1 GiB or a
    // tenth of the free space, whichever is less.
    uint64_t Room() const;

    // A new replace: the last one's originals go.
    bool Begin(int& error);
    // Keeps `original` in a file of its own, flushed to disk unless `flush`
    // is false (the caller flushes later with Flush or SyncFs): 0 with its
    // path in `kept`, or -errno.
    int Keep(std::string_view original, std::string& kept, bool flush = true);
    // Flushes one kept original with its name and the manifest, or the
    // store's whole file system: 0 or -errno.
    int Flush(const std::string& kept);
    int SyncFs();
    // Notes a file in the manifest (before it is installed: an undo leaves a
    // file that still has its old hash alone).
    void Record(const UndoEntry& entry);
    // Flushes the manifest to disk.
    void Commit();

    // The last replace's files, as recorded; false when there is none.
    bool LoadUndo(std::vector<UndoEntry>& out) const;
    bool HasUndo() const;
    // The originals go (after an undo that put every file back).
    void DropUndo();

    // Journal. A record is on disk before the write it covers starts, and goes
    // when that write has ended either way: 0 or -errno.
    int JournalTemps(const std::vector<std::string>& temps, std::string& record);
    int JournalInPlace(const std::string& target, const std::string& kept, std::string& record);
    void Clear(const std::string& record);

  private:
    void Recover();
    std::string UndoDir() const { return m_dir + "/undo"; }
    std::string JournalDir() const { return m_dir + "/journal"; }
    int WriteRecord(const std::string& text, std::string& record);

    std::string m_dir;
    FileSystem& m_fs;
    int m_lock = -1;
    int m_manifest = -1;
    std::mutex m_manifestMutex;
    std::atomic<uint64_t> m_seq{0};
    std::vector<std::string> m_recovered;
};

// The hash that tells one content from another (64-bit XXH3).
uint64_t ContentHash(std::string_view bytes);

// Appends `s` as "<length>\n<bytes>\n", and reads one back from `text` at
// `at`: names may hold any byte but NUL, line feeds too.
void PutField(std::string& out, std::string_view s);
bool GetField(std::string_view text, size_t& at, std::string& out);

}  // namespace tx::rewrite
