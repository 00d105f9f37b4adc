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
#include "engine/Scanner.h"
#include "engine/Scheduler.h"
#include "engine/SearchSink.h"
#include "engine/Slots.h"
#include "engine/WalkIgnore.h"
#include "engine/WalkParams.h"
#include "platform/FileSystem.h"
#include "platform/ThreadSafety.h"

class Pipeline final : private tx::pipeline::TaskRunner,
                       private tx::pipeline::SlotHandles,
                       private tx::pipeline::ScanHandles {
  public:
    Pipeline(const WalkParams& params, SearchSink& sink);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    // Walks the spec and hands everything to the sink; returns when the walk is
    // complete or cancelled and every worker has ended.
    void Run();

  private:
    using NodeType = tx::pipeline::NodeType;
    using State = tx::pipeline::State;
    using Node = tx::pipeline::Node;
    using Slots = tx::pipeline::Slots;
    using DirSlots = tx::pipeline::DirSlots;
    using PieceSlots = tx::pipeline::PieceSlots;
    using Worker = tx::pipeline::Worker;
    using Poll = tx::pipeline::Scheduler::Poll;

    struct Table;

    // Pipeline.cpp: the workers' threads.
    void Work(int self);
    // TaskRunner: false when the search is cancelled.
    bool RunTask(Worker& self, Node& task, ReadBuffer& buffer) override;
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
    void OpenerOf(Slots& slots, const Worker& self) override;
    // Whether a handle `opener` opened serves `self` as it is (one table).
    bool SameTable(const Worker& self, int opener) const;
    // Null, with the last error set, when it cannot be had.
    const tx::os::DirCursor* CursorFor(Worker& self, const DirSlots& slots) override;
    tx::os::File WholeFor(Worker& self, const PieceSlots& pieces);
    // Closes the handles this worker opened again from others' tables (a
    // cache), but `keep`: on EMFILE, before an open is tried once more.
    void DropBorrowed(Worker& self, const tx::os::DirCursor* keep = nullptr);
    void FreeKept(Worker& self, const tx::os::DirCursor* keep) override {
        DropBorrowed(self, keep);
        CloseBuried(self);
    }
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

    const WalkParams& m_params;
    SearchSink& m_sink;
    tx::os::FileSystem& m_fs;
    const int m_threads;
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

    // Each worker's descriptor table, by its index, and the scheduling. Slots
    // freed with the tree below may give their handles back to a table or
    // wake a worker: these go after it.
    std::vector<std::unique_ptr<Table>> m_tables;
    tx::pipeline::Scheduler m_sched;
    // Above the root: its one slot is the root, so the root is a task too.
    Node m_top;
    tx::pipeline::Order m_order;
    tx::pipeline::Scanner m_scan;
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
