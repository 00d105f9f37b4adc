#pragma once
// What one search's walk is given: the spec, the search, the threads, the
// file system and the caps (Pipeline.h runs it).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/RegexMatcher.h"
#include "platform/DirCursor.h"
#include "platform/FileSystem.h"

struct WalkParams {
    std::string dirSpec;
    std::string search;
    // A regular expression's search (then `search` is only its text); null
    // for a fixed string.
    std::shared_ptr<const RegexMatcher> regex;
    int threads = 1;
    tx::os::FileSystem* fs = nullptr;
    // The search's current directory: a spec without a '/' is a pattern in it.
    const tx::os::DirCursor* cwd = nullptr;
    int32_t readSize = 0;
    // Row bytes held for files not yet at the head of the order before workers
    // wait (more for the pieces of a big file); from half of it on they take
    // only the work the head comes to next. Measured with a common string on
    // 15 threads of a busy machine: at 2 MiB a copy of /usr took 0.58 s (rg
    // 0.32 s), the workers waiting for the one that hands rows to the sink
    // whenever it lost its processor; at 6 MiB 0.18-0.25 s, the peak memory
    // 16-21 MB (rg 10-19 MB); at 64 MiB 2.7x a peer's. Rows written out on
    // the workers with their path in each took more room, and at 4 MiB the
    // same copy on 15 threads fell into waking and sleeping at the cap (up
    // to 18,000 switches a run, 0.27-0.38 s); with the path once a batch
    // (a lead) 4 MiB holds about as many rows as 6 did before, takes
    // 0.14-0.20 s there, and the kernel tree's peak at 8 threads is 12 MB, not
    // 15 (rg 8.5 MB).
    size_t rowCap = size_t{4} << 20;
    // Files read and not yet handed over, likewise: the slots of a tree of many
    // small files cost memory too.
    size_t filesAhead = 65536;
    // The size of the pieces a big file is read in (0: the search's own); a
    // file of 16 pieces or more is cut. For tests.
    uint64_t pieceSize = 0;
    // This process's cancel request, read at every cancel point; any thread.
    const std::atomic<bool>* cancelFlag = nullptr;
    // The cancel request from another process ("CANCEL_SEARCH"), polled on a
    // clock of its own; any thread.
    std::function<bool()> cancelRequested;
};
