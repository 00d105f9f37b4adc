#pragma once
// One search's walk on N threads: walk -> scan -> order -> report.
//
// The tree is a tree of nodes: each directory, once listed, holds its entries
// in byte order of their names in one array (its slots), its files and (with
// SUBDIR) its subdirectories, so the search's one order is that tree depth
// first. Three stages keep their own state:
//   - the walk (Walk.cpp) lists a directory into its slots and hands the slots
//     to the worker that listed it, as one task range in its own queue;
//   - the scan (Scan.cpp) reads a file, or one piece of a big one, into the
//     rows of its slot, which only its worker touches until the slot is done;
//   - the order (Order.cpp) walks the slots depth first and hands each slot's
//     rows to the sink as soon as the slot is done, by whichever worker finds
//     the next slot ready.
// Each range carries a key of its place in the order. Workers take tasks from
// their own queue, its earliest range first (depth first, as the order goes),
// and when it is empty steal from the queue whose earliest range is earliest
// of all. A slot is claimed by one atomic exchange of its state, so the order
// can claim the slot it waits for and hand it to the first free worker. No lock
// is shared by every worker on the way of a task: each queue has its own,
// taken by its owner and the odd thief.
//
// Memory is bounded by caps on what is held for slots not yet at the head:
// rows and files read ahead. Above the soft caps (half the hard ones) a worker
// takes only the earliest work of all (the head's own task, or the earliest
// queue's earliest range: what the head comes to next); above the hard caps
// only the head's task; then it sleeps.
// A reader ahead of the head that passes the hard row cap waits inside its
// file, and meanwhile runs the head's task if nobody has taken it, so the head
// always moves (see WaitForRoom). Every sleeper has its own wake-up, and is
// woken alone. A sleeper sleeps until it is woken, with no clock of its own,
// but for the search's own thread: asleep, it polls the cancel every 10 ms
// (this process's flag and another's "CANCEL_SEARCH" wake nobody), and wakes
// every other sleeper when it finds one.
//
// Where the system refuses something the search goes on the plain way: a
// thread that cannot be started leaves the search to the threads it has (the
// sink is told, RunningOn); a worker that cannot copy the descriptor table, or
// a /proc that is not this process's, leaves the workers on the one shared
// table; a task whose handle cannot be opened again in its worker's table
// goes back to the worker whose table holds it (HandBack).
//
// Run is called once, on the search's thread, which is one of the N workers.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/BlockSearch.h"
#include "engine/NameFilter.h"
#include "engine/RegexMatcher.h"
#include "engine/SearchSink.h"
#include "engine/WalkIgnore.h"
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

class Pipeline {
  public:
    Pipeline(const WalkParams& params, SearchSink& sink);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    // Walks the spec and hands everything to the sink; returns when the walk is
    // complete or cancelled and every worker has ended.
    void Run();

  private:
    // The rows of one stretch of a file, as they go to the sink.
    using RowChunk = RowBatch;
    // Chunks handed from a slot's worker to the order: pushed onto a list by
    // the one, taken whole by the other, with no lock between them.
    struct ChunkLink {
        RowChunk chunk;
        ChunkLink* next = nullptr;
    };
    static size_t HeldBytes(const RowChunk& c) { return c.Bytes() + sizeof(ChunkLink); }

    enum class FileKind : uint8_t { Unknown, Scanning, TooBig, Refused, NotAFile, Pieces };
    enum class NodeType : uint8_t { Dir, File, Piece };
    // A slot's life: queued as a task, taken by one worker, read live (its rows
    // come while it is read), done (nothing more will come).
    enum class State : uint8_t { Queued, Taken, Live, Done };

    struct Slots;

    // One slot: a directory, a file or a piece of one. Written by its worker
    // before it publishes Live or Done (release), read by the order after it
    // sees that (acquire).
    struct Node {
        ~Node();
        tx::os::FindData entry;  // its name (the root's: the spec) and type
        Slots* in = nullptr;     // the slots this one lies in
        Slots* kids = nullptr;   // directory: its entries; file: its pieces
        std::atomic<ChunkLink*> rows{nullptr};
        int64_t count = 0;
        int32_t error = 0;
        std::atomic<uint32_t> held{0};  // bytes of chunks published, not taken
        std::atomic<State> state{State::Queued};
        NodeType type = NodeType::File;
        FileKind kind = FileKind::Unknown;
        bool tooBigRow = false;
        // The order has begun handing this file over: its progress goes to the
        // sink, and it never waits for room.
        std::atomic<bool> head{false};
        // The worker waiting inside this slot's scan, or -1.
        std::atomic<int16_t> waiter{-1};
    };

    // The entries of one directory (or the pieces of one file), in order, and
    // what the listing learnt. Freed when the order is done with it and no
    // queue holds it any more (refs).
    struct Slots {
        std::atomic<uint32_t> refs{1};
        std::atomic<uint32_t> next{0};  // the first slot not handed out yet
        uint32_t size = 0;
        // Where these slots stand in the search's order: slot i spans
        // [lo + i * width, lo + (i + 1) * width) of the owner's span, the root
        // spanning all 128 bits (64 ran out ten levels into a kernel source
        // tree). Deeper trees run out of bits and tie; the keys only say which
        // work is nearer the head, never the order the rows come in.
        __extension__ typedef unsigned __int128 Key;
        static constexpr Key kNoKey = ~Key{0};
        Key lo = 0;
        Key width = 0;
        // Of the first slot not handed out yet; kNoKey when none is left.
        Key NextKey() const {
            const uint32_t i = next.load(std::memory_order_relaxed);
            return i >= size ? kNoKey : lo + i * width;
        }
        void Span(Key from, Key span) {
            lo = from;
            width = size == 0 ? 0 : span / size;
        }
        // The span of slot `node` of these, for its own slots.
        Key SpanStart(const Node& node) const {
            return lo + static_cast<Key>(&node - nodes.get()) * width;
        }
        Node* owner = nullptr;  // the directory or file these are of
        std::unique_ptr<Node[]> nodes;
        // Directory: the path shown while it is walked (the root's only: the
        // order joins the names below it), and the listing's errors.
        std::string status;
        int32_t enterError = 0, startError = 0, nextError = 0;
        // Directory: its identity, for a walk that follows links to find a
        // loop by.
        uint64_t dev = 0, ino = 0;
        // Directory: where its entries are opened from, released once every
        // entry's task has used it.
        std::unique_ptr<tx::os::DirCursor> ownCursor;
        const tx::os::DirCursor* cursor = nullptr;
        // Directory: listed when its worker's table had no room for one more
        // handle (DirsFull): closed, and opened again by its path (checked to
        // be the same directory) by each task that needs it; cursor is null.
        std::unique_ptr<tx::os::DirCursor> byPath;
        // Directory: what its entries' filters need of it (WalkIgnore.h);
        // null when the walk reads no ignore files and no glob needs a path.
        std::unique_ptr<DirFilterState> filter;
        std::atomic<uint32_t> cursorUsers{0};
        // Pieces: the file, its size, a piece's size, and the lines that start
        // in each piece.
        std::unique_ptr<tx::os::File> whole;
        // The worker in whose descriptor table ownCursor and whole lie, which
        // alone closes them (-1: none of them, or a cursor every table has);
        // `pipeline` routes them to it; `id` tells these slots from others
        // made later at the same address.
        int opener = -1;
        Pipeline* pipeline = nullptr;
        uint64_t id = 0;
        ~Slots();
        uint64_t fileSize = 0;
        uint64_t pieceSize = 0;
        std::unique_ptr<int64_t[]> lines;
        // Pieces: what the worker of a piece that a long line runs over and the
        // reader of that line tell each other, each piece's (see LineAhead).
        struct Ahead {
            std::atomic<uint8_t> facts{0};      // what the piece holds, once known
            std::atomic<uint64_t> checked{0};   // what its worker knows so far
            std::atomic<uint8_t> lineStart{0};  // who reads the lines that start in it
            std::atomic<uint64_t> readerAt{0};  // how far the line's reader has read
        };
        std::unique_ptr<Ahead[]> ahead;
        bool pieces = false;
        // The worker whose queue holds these slots, -1 before they are pushed.
        int home = -1;

        void Ref() { refs.fetch_add(1, std::memory_order_relaxed); }
        // The last reference frees it.
        static void Unref(Slots* s);
        void CursorUsed();
    };

    class FileRows;
    class LineAhead;
    struct Worker;

    // Pipeline.cpp: the workers, their queues and their sleep.
    void Work(int self);
    // The next task for `self`: the head's, then its own, then a neighbour's.
    // Null when the walk is over or cancelled.
    Node* Take(Worker& self);
    Node* TakeFrom(Slots& slots);
    // The order claimed `node` of `slots` for the head.
    void ClaimedByOrder(Slots& slots, Node& node);
    Node* TryTake(Worker& self);
    // False when the search is cancelled.
    bool RunTask(Worker& self, Node& task, std::vector<char>& buffer);
    // Whether a handle `opener` opened serves `self` as it is (one table).
    bool SameTable(const Worker& self, int opener) const;
    // `task` needs a handle that cannot be had in `self`'s table: it goes to
    // the worker whose table holds it, which runs it next (false: none but `self`).
    bool HandBack(Worker& self, Node& task, int opener);
    // A task handed back to `self`, or null.
    Node* TakeReturned(Worker& self);
    // Inside a file's scan: runs a task handed back to this worker, if any.
    bool RunReturnedInside(Worker& self);
    // Wakes `worker` if it sleeps, idle or inside a file.
    void WakeWorker(int worker);
    // Closes the handles this worker opened again from others' tables (a
    // cache), but `keep`: on EMFILE, before an open is tried once more.
    void DropBorrowed(Worker& self, const tx::os::DirCursor* keep = nullptr);
    // The task in hand has ended (after its slot is published).
    void EndTask();
    // `slots` become tasks in `self`'s queue.
    void Push(Worker& self, Slots* slots);
    // Wakes one sleeping worker, if any sleeps: an idle one first, else one
    // that waits inside a file (it may take the head's task).
    void WakeOne();
    void Wake(int worker);
    // Wakes one worker that waits inside a file, if any.
    void WakeInFile();
    // `self` sleeps until woken; `stillWaiting` is asked again after it is
    // registered, so no wake-up between the check and the sleep is lost.
    enum class Sleep { Idle, InFile };
    void SleepUntilWoken(Worker& self, Sleep kind, const std::function<bool()>& stillWaiting);
    // Inside a file's scan: runs the head's task if it waits for a worker.
    bool RunHeadTaskInside(Worker& self);
    // Due: the outside cancel is polled when its turn has come (every 2 ms,
    // among all workers); Now: at once.
    enum class Poll { Due, Now };
    bool Cancelled(Poll poll = Poll::Due);
    void StopAll();
    // Wakes every sleeping worker, idle or paused in a file: the search is over.
    void WakeEveryone();
    Worker& Self();
    // Descriptor tables. With more than one worker, every worker but the
    // search's own thread opens and closes in a table of its own
    // (ThreadFiles.h): 15 threads opening the files of a copy of /usr waited
    // for the lock of their one shared table in a third of all their cycles.
    // A worker uses another's directory or big file through its own handle,
    // opened again from that one's (CursorFor, WholeFor), and gives a handle
    // back to the worker that opened it to close (Bury).
    void OpenerOf(Slots& slots, const Worker& self);
    // Null, with the last error set, when it cannot be had.
    const tx::os::DirCursor* CursorFor(Worker& self, const Slots& slots);
    tx::os::File WholeFor(Worker& self, const Slots& pieces);
    void Bury(int opener, int fd);
    // Directories listed whose handles are open in `w`'s table, and whether
    // they fill its share of the descriptor limit (DirBudgets): a directory
    // listed then keeps no handle (Slots::byPath).
    std::atomic<int>& DirsHeld(const Worker& w);
    bool DirsFull(const Worker& w);
    void DirBudgets();
    void CloseBuried(Worker& self);
    void ReleaseCursor(Slots& slots);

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
    // The order comes to a directory: what its listing left out goes to the sink.
    void ReportLeftOut(const DirFilterState& state);

    // Scan.cpp: one file's scan into its chunks.
    void ScanFile(Worker& self, Node& file, std::vector<char>& buffer);
    // Cuts `file` (open as `handle`) into pieces, which become tasks.
    void CutIntoPieces(Worker& self, Node& file, tx::os::File handle, uint64_t size);
    // `whole` is the file as this worker's table has it.
    void ScanPiece(Node& piece, const tx::os::File& whole, std::vector<char>& buffer);
    void Publish(Node& file, RowChunk& chunk, bool wait);
    // Hands `chunk` to the order through the file's list (no lock).
    void PushChunk(Node& file, RowChunk& chunk);
    // The sink writes `chunk`'s rows out as bytes into `out.printed` here, on
    // the worker that read them, when it does (ReportData::PrintRows).
    bool PrintChunk(const Node& node, const RowChunk& chunk, RowChunk& out);
    // The path of `file` as the order walks it (Order.cpp joins the same).
    void WalkedPath(const Node& file, std::string& out) const;
    void WaitForRoom(Node& file);
    void WaitForHeadRoom(Node& file);
    // The file's task ends: its kind, its last rows and its count, at once.
    void Complete(Node& file, FileKind kind, RowChunk* last, int64_t count);
    void HeadProgress(Node& file, int32_t pos);
    // The task's slot is published: the order is asked to go on if it waits there.
    void Published(Node& node);

    // Order.cpp: handing the order over to the sink.
    void Deliver();
    void DeliverLocked();
    // False while `dir` waits for its listing.
    bool EnterDir(Node& dir);
    // False while `file` waits for its worker.
    bool DeliverFile(Node& file);
    void TakeChunks(Node& file, std::vector<RowChunk>& chunks, bool& done);
    void DeliverRows(const FileRef& ref, bool isPiece, std::vector<RowChunk>& chunks);
    // Takes the rows of a piece's chunk at or before m_lineShown out of it.
    void DropShown(RowChunk& chunk) const;
    // The row of a file of 4 GiB or more.
    void TooBigRow(const FileRef& file);
    // False while the piece in hand waits for its worker.
    bool DeliverPieces(Node& file, const FileRef& ref);
    // The top directory is done with: its frame goes, and its slots.
    void PopDir();
    void EndCancelled();
    // After the workers: the slots the order still holds go.
    void FreeStack();
    // The order waits at `node`: claims it for the first free worker when
    // nobody has taken it, and gives the state it has after the order said so.
    State WaitAt(Node& node);
    // The order hands `node` over as it comes: it is the head now.
    void BeginHead(Node& node);
    // A directory as its boxes name it: its spec below the root.
    std::string DirSpecName(const Node& dir) const;
    // Room for work that is not the head's: below the soft caps (Soft) or the
    // hard ones (Hard).
    enum class Cap { Soft, Hard };
    bool Room(Cap cap, bool piece) const;
    // Row bytes that may be held before a reader ahead of the head is held
    // back. The pieces of a big file get more room, up to 16 MiB: they are one
    // file's rows, read by every worker at once, and at the small files' cap
    // the workers would wait on each other (512 MB file, common string: 80 ms
    // at 8 MiB, 180 ms at 2).
    size_t RowCap(bool piece) const {
        return piece ? std::min(m_params.rowCap * 8, size_t{16} << 20) : m_params.rowCap;
    }
    // Rows of the head file handed over and not yet taken by the sink before
    // its reader waits.
    static constexpr size_t kHeadHeld = size_t{4} << 20;
    // The longest the search's own thread sleeps before it polls the cancel:
    // every other worker may sleep too, and a cancel ends within 100 ms.
    static constexpr int kCancelPollMs = 10;
    // The held bytes or files went down by `by` from `before`: wake whom the
    // room that came lets go on.
    void RoomFreed(size_t heldBefore, size_t heldNow, size_t aheadBefore);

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

    std::vector<std::unique_ptr<Worker>> m_workers;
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
    // Workers that share one table and would not all fit in it run tasks a
    // few at a time: a worker takes a turn (EnterTurn) before it looks for a
    // task and gives it back when the task has ended, so those that run
    // always have their descriptors. INT32_MAX: no turns.
    int m_turns = INT32_MAX;
    std::atomic<int> m_turnsFree{INT32_MAX};
    // Raised by each turn given back and by the end: what waiters sleep on.
    std::atomic<uint32_t> m_turnEpoch{0};
    // False when the search is over or cancelled.
    bool EnterTurn(Worker& self);
    void LeaveTurn();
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
    // Tasks pushed and not ended; the walk is over when none is left.
    std::atomic<int64_t> m_open{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cancelled{false};
    // The next moment (steady clock, ns) the outside cancel may be polled.
    std::atomic<int64_t> m_nextPoll{0};
    std::atomic<size_t> m_held{0};   // row bytes published and not yet handed over
    std::atomic<size_t> m_ahead{0};  // slots read and not yet handed over
    // The head's task, claimed by the order for the first free worker.
    std::atomic<Node*> m_headTask{nullptr};
    // Where the order waits (only compared, never followed by workers).
    std::atomic<Node*> m_headNode{nullptr};
    // Sleeping workers: the lock is taken only to fall asleep and to wake one.
    std::mutex m_sleepLock;
    std::vector<int> m_idle;
    std::vector<int> m_inFile;
    std::atomic<int> m_sleepers{0};

    // The order's own state: touched only by the worker that holds m_deliver.
    std::mutex m_deliver;
    std::atomic<uint64_t> m_deliverAsked{0};
    // Above the root: its one slot is the root, so the root is a task too.
    Node m_top;
    struct Frame {
        Node* dir;
        size_t next = 0;
        size_t pathLen = 0;    // of m_path, this directory's walked path
        size_t statusLen = 0;  // of m_status, the parent's path
        bool entered = false;
    };
    std::vector<Frame> m_stack;
    std::string m_path;      // the walked path of the top directory
    std::string m_status;    // its path as shown (its cursor's)
    std::string m_filePath;  // scratch: the path of the file in hand
    bool m_fileBegun = false;
    bool m_finished = false;
    // Of a file in pieces: the piece being handed over, and the lines and the
    // count of the pieces before it.
    bool m_inPieces = false;
    size_t m_piece = 0;
    int64_t m_linesBefore = 0;
    int64_t m_countBefore = 0;
    // The last line handed over: with context a piece may show lines the
    // pieces before it showed already, and they go once.
    int64_t m_lineShown = 0;
};
