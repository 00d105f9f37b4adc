#pragma once
// Rewrites the files of a search with their checked lines' occurrences
// replaced, and puts them back on undo, losing nothing on the way:
//
// - a file is rewritten only when its size and modification time are those
//   the search saw, and every line to change still starts with the text its
//   row shows and still holds an occurrence; otherwise it is left alone;
// - the new content goes to a temporary file in the file's own directory,
//   given the old file's mode, owner and group (where permitted) and extended
//   attributes, flushed to disk with the kept original (one flush of the file
//   system for a chunk of files, each file alone where that cannot be done),
//   and only then renamed over it; a file with more
//   than one hard link, or in a directory we may not write, is written in
//   place instead, after its original is kept and journalled;
// - a symbolic link's target is rewritten, never the link;
// - a failure leaves the file as it was and is reported with its reason; the
//   next file goes on.
//
// Runs on the caller's thread and the workers it starts; the caller polls
// nothing: progress comes through a callback on the workers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rewrite/DiskPort.h"
#include "rewrite/ReplaceStore.h"
#include "rewrite/Replacer.h"

namespace tx::rewrite {

// A file as the search saw it.
struct FileKey {
    int64_t size = -1;
    int64_t mtimeNs = 0;
};
// The key of `path` now (its target, for a link); false when it has none.
bool StatKey(const std::string& path, FileKey& key);

// One checked line: its number (the first is 1) and the text its row showed,
// which the line must still start with.
struct PlannedLine {
    int64_t line;
    std::string shown;
};

struct FilePlan {
    std::string path;
    FileKey key;
    // Ascending, no number twice.
    std::vector<PlannedLine> lines;
};

enum class FileOutcome { Replaced, Changed, Failed };

struct FileResult {
    std::string path;
    FileOutcome outcome = FileOutcome::Failed;
    int64_t occurrences = 0;
    // The errno of a failure; 0 for a file changed since the search.
    int error = 0;
    // Why it was left alone, for Skipped Files.
    std::string reason;
};

struct RunTotals {
    int64_t occurrences = 0;
    int64_t files = 0;
    int64_t changed = 0;
    int64_t failed = 0;
    bool cancelled = false;
};

struct ReplaceRun {
    RunTotals totals;
    // Every file left alone, with its reason.
    std::vector<FileResult> skipped;
};

// Writers for a replace: a rewrite waits on the disk's flushes, not on the
// CPU, and a file system commits the flushes of many writers at once (10,000
// files of a source tree took half the time on 32 writers as on 8).
inline constexpr int kWriteThreads = 32;

// How many files are done of how many; on a worker, several at once.
using ProgressFn = std::function<void(size_t done, size_t total)>;

// Replaces in every file of `plans` on `threads` workers; `cancel` stops it
// between files (a file begun is finished or left as it was).
ReplaceRun RunReplace(const std::vector<FilePlan>& plans, const Replacer& replacer,
                      ReplaceStore& store, FileSystem& fs, int threads,
                      const std::atomic<bool>& cancel, const ProgressFn& progress);

// Whether a file that changed since the replace may be overwritten by undo:
// asked on the undoing thread.
using OverwriteFn = std::function<bool(const std::string& path)>;

struct UndoRun {
    int64_t restored = 0;
    std::vector<FileResult> skipped;
};

// Puts back every file of the last replace byte for byte; a file whose content
// is not the one the replace left is overwritten only when `overwrite` says
// so. The originals go when every file is back.
UndoRun RunUndo(ReplaceStore& store, FileSystem& fs, const OverwriteFn& overwrite,
                const ProgressFn& progress);

// The sum of the plans' file sizes: what their originals take in the store.
uint64_t PlannedBytes(const std::vector<FilePlan>& plans);

}  // namespace tx::rewrite
