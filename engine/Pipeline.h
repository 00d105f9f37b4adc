#pragma once
// One search's walk on N threads: walk -> scan -> order -> report.
//
// The tree is a tree of nodes (Slots.h): each directory, once listed, holds
// its entries in byte order of their names in one array (its slots), its files
// and (with SUBDIR) its subdirectories, so the search's one order is that tree
// depth first. Three stages keep their own state:
//   - the walk (Walk.cpp) lists a directory into its slots (DirSlots: the
//     listing, its errors, its cursor, its ignore rules) and hands the slots
//     to the worker that listed it, as one task range in its own queue;
//   - the scan (Scan.cpp) reads a file, or one piece of a big one (PieceSlots),
//     into the rows of its slot, which only its worker touches until the slot
//     is done;
//   - the order (Order.h) walks the slots depth first and hands each slot's
//     rows to the sink as soon as the slot is done, by whichever worker finds
//     the next slot ready; its state is its lock's alone.
// Each range carries a key of its place in the order. Which worker runs which
// task, the caps on what is held ahead of the head and the workers' sleep and
// wake-ups are the scheduler's (Scheduler.h). This class holds them together:
// the workers' threads (Pipeline.cpp) and their descriptor tables.
//
// Where the system refuses something the search goes on the plain way: a
// thread that cannot be started leaves the search to the threads it has (the
// sink is told, RunningOn); a worker that cannot copy the descriptor table, or
// a /proc that is not this process's, leaves the workers on the one shared
// table; a task whose handle cannot be opened again in its worker's table
// goes back to the worker whose table holds it (HandBack).
//
// Run is called once, on the search's thread, which is one of the N workers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/BlockSearch.h"
#include "engine/NameFilter.h"
#include "engine/Order.h"
#include "engine/RegexMatcher.h"
#include "engine/Scheduler.h"
#include "engine/SearchSink.h"
#include "engine/Slots.h"
#include "engine/WalkIgnore.h"
#include "platform/FileSystem.h"
#include "platform/ThreadSafety.h"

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
    // (RowBatch::lead) 4 MiB holds about as many rows as 6 did before, takes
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

class Pipeline final : private tx::pipeline::TaskRunner, private tx::pipeline::SlotHandles {
  public:
    Pipeline(const WalkParams& params, SearchSink& sink);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    // Walks the spec and hands everything to the sink; returns when the walk is
    // complete or cancelled and every worker has ended.
    void Run();

  private:
    using RowChunk = tx::pipeline::RowChunk;
    using ChunkLink = tx::pipeline::ChunkLink;
    using FileKind = tx::pipeline::FileKind;
    using NodeType = tx::pipeline::NodeType;
    using State = tx::pipeline::State;
    using Node = tx::pipeline::Node;
    using Slots = tx::pipeline::Slots;
    using DirSlots = tx::pipeline::DirSlots;
    using PieceSlots = tx::pipeline::PieceSlots;
    using Worker = tx::pipeline::Worker;
    using Poll = tx::pipeline::Scheduler::Poll;

    class FileRows;
    class LineAhead;
    struct Table;

    // Pipeline.cpp: the workers' threads.
    void Work(int self);
    // TaskRunner: false when the search is cancelled.
    bool RunTask(Worker& self, Node& task, std::vector<char>& buffer) override;
    bool DirsFull(const Worker& w) override;
    void WaitsForTurn(Worker& self) override { DropBorrowed(self); }
    bool Cancelled(Poll poll = Poll::Due) { return m_sched.Cancelled(poll); }
    // Descriptor tables. With more than one worker, every worker but the
    // search's own thread opens and closes in a table of its own
    // (ThreadFiles.h): 15 threads opening the files of a copy of /usr waited
    // for the lock of their one shared table in a third of all their cycles.
    // A worker uses another's directory or big file through its own handle,
    // opened again from that one's (CursorFor, WholeFor), and gives a handle
    // back to the worker that opened it to close (Bury).
    Table& TableOf(const Worker& w) const { return *m_tables[static_cast<size_t>(w.index)]; }
    void OpenerOf(Slots& slots, const Worker& self);
    // Whether a handle `opener` opened serves `self` as it is (one table).
    bool SameTable(const Worker& self, int opener) const;
    // Null, with the last error set, when it cannot be had.
    const tx::os::DirCursor* CursorFor(Worker& self, const DirSlots& slots);
    tx::os::File WholeFor(Worker& self, const PieceSlots& pieces);
    // Closes the handles this worker opened again from others' tables (a
    // cache), but `keep`: on EMFILE, before an open is tried once more.
    void DropBorrowed(Worker& self, const tx::os::DirCursor* keep = nullptr);
    void Bury(int opener, int fd) override;
    // Directories listed whose handles are open in `w`'s table, and whether
    // they fill its share of the descriptor limit (DirBudgets): a directory
    // listed then keeps no handle (DirSlots::byPath).
    std::atomic<int>& DirsHeld(const Worker& w);
    void DirBudgets();
    void CloseBuried(Worker& self);
    void ReleaseCursor(DirSlots& slots) override;

    // Walk.cpp: the root from the spec, and one directory's listing.
    void MakeRoot();
    void ListDir(Worker& self, Node& dir);
    bool Passes(const tx::os::FindData& entry) const;
    // What the listing of `dir` (entered as `entered`) keeps of `entries`:
    // 0 nothing, 1 a file, 2 a subdirectory (with -R, a link to a directory
    // is made one); false when a cancel cut it short.
    bool Keep(const Node& dir, const tx::os::DirCursor& entered,
              std::vector<tx::os::FindData>& entries, std::vector<uint8_t>& keep, uint32_t& kept,
              DirFilterState* state);

    // Scan.cpp: one file's scan into its chunks.
    void ScanFile(Worker& self, Node& file, std::vector<char>& buffer);
    // Cuts `file` (open as `handle`) into pieces, which become tasks.
    void CutIntoPieces(Worker& self, Node& file, tx::os::File handle, uint64_t size);
    // `whole` is the file as this worker's table has it.
    void ScanPiece(Node& piece, const tx::os::File& whole, std::vector<char>& buffer);
    void Publish(Node& file, RowChunk& chunk, bool wait);
    // Hands `chunk` to the order through the file's list (no lock).
    void PushChunk(Node& file, RowChunk& chunk);
    // The sink writes `chunk`'s rows out as bytes into `out` here, on the
    // worker that read them, when it does (ReportData::PrintRows).
    bool PrintChunk(const Node& node, const RowChunk& chunk, RowChunk& out);
    // The path of `file` as the order walks it (Order.cpp joins the same).
    void WalkedPath(const Node& file, std::string& out) const;
    // The file's task ends: its kind, its last rows and its count, at once.
    void Complete(Node& file, FileKind kind, RowChunk* last, int64_t count);

    const WalkParams& m_params;
    SearchSink& m_sink;
    tx::os::FileSystem& m_fs;
    const SearchString m_search;
    const int m_threads;
    // The sink writes rows out itself (PrintChunk): with more than one
    // worker, where it spreads the work (on one it is the same work, moved).
    const bool m_printsRows;
    // Of the spec: what the root enters, its walked path and the name filter
    // ("" passes every file).
    std::string m_rootEnter;
    std::string m_rootPath;
    std::string m_pattern;
    // Its parts (several, separated by ';'), and whether it names one file
    // outright, which no ignore rule then leaves out.
    std::vector<std::string> m_patterns;
    bool m_namedFile = false;
    // The front end's filter (null: none), its globs, and with ignore files
    // the global excludes file, read once for the search.
    const WalkFilter* m_filter = nullptr;
    EntryFilter m_entryFilter;
    bool m_ignoreFiles = false;
    std::shared_ptr<const tx::ignore::RuleFile> m_globalExcludes;
    std::vector<DirFilterState::Unreadable> m_globalUnreadable;

    // Above the root: its one slot is the root, so the root is a task too.
    Node m_top;
    tx::pipeline::Scheduler m_sched;
    tx::pipeline::Order m_order;
    // Each worker's descriptor table, by its index.
    std::vector<std::unique_ptr<Table>> m_tables;
    // The workers whose threads run: the search's own and those started
    // before the system refused one (m_threads when none was refused).
    int m_running = 1;
    bool m_ownTables = false;
    // Borrowed handles a worker keeps (at most 16): fewer under a low limit
    // on descriptors.
    size_t m_borrowKept = 16;
    // Directory handles a table may hold before a worker on it lists only
    // the head's directories: its own, or the shared one (all it holds).
    int m_ownDirBudget = INT32_MAX;
    int m_sharedDirBudget = INT32_MAX;
    std::atomic<int> m_sharedDirsHeld{0};
    std::atomic<uint64_t> m_slotsMade{0};
    // Workers leave together: none ends its thread (and with it its table)
    // while another may still open something again from it.
    std::atomic<int> m_leaving{0};
    // Under a budget of descriptors, the walk opens nothing before every
    // started worker has copied its table: a copy made later would hold the
    // directories opened meanwhile, which its worker never closes.
    bool m_budgeted = false;
    std::atomic<int> m_copied{0};
};
