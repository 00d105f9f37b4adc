#pragma once
// One search's walk on N threads: walk -> order -> scan -> report.
//
// The tree is a tree of nodes: each directory, once listed, holds its entries in
// byte order of their names, its files and (with SUBDIR) its subdirectories, so
// the search's one order is that tree depth first. Workers take tasks (list a
// directory, scan a file) earliest in that order first; a scanned file's rows go
// into chunks of its node. Whichever worker finds the next part of the order
// ready hands it to the sink (Order.cpp), so rows reach the sink in exactly the
// order one thread would give them, and the status line and the progress bar
// follow the file at the head of that order.
//
// Memory is bounded by a cap on the rows held for files not yet at the head:
// above it, workers wait. The head never waits for room, and a worker about to
// wait for room first runs the head's task itself when nobody has taken it, so
// the head is always in someone's hands and the search always moves (see
// Pipeline::WaitForRoom). Every wait is also bounded: a worker that sleeps
// polls the outside cancel when it wakes, so a cancel is seen even when every
// worker sleeps.
//
// Run is called once, on the search's thread, which is one of the N workers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "engine/BlockSearch.h"
#include "engine/SearchSink.h"
#include "platform/FileSystem.h"

struct WalkParams {
    std::string dirSpec;
    std::string search;
    int threads = 1;
    tx::os::FileSystem* fs = nullptr;
    // The search's current directory: a spec without a '/' is a pattern in it.
    const tx::os::DirCursor* cwd = nullptr;
    int32_t readSize = 0;
    // Row bytes held for files not yet at the head of the order before workers
    // wait (eight times as much for the pieces of a big file). Measured on a
    // tree of 70,000 files with 390,000 rows on 15 threads: at 64 MiB the rows
    // waiting for the head took the peak memory to 2.7x a parallel peer's; at
    // 2 MiB it is 1.5x, as fast.
    size_t rowCap = size_t{2} << 20;
    // Files read and not yet handed over before workers wait: the nodes of a
    // tree of many small files cost memory too.
    size_t filesAhead = 8192;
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

    // Pieces: a big file cut into stretches that several workers read at once;
    // its nodes are its children, handed over in order with their line numbers
    // and counts carried on.
    enum class FileKind : uint8_t { Unknown, Scanning, TooBig, Refused, NotAFile, Pieces };

    struct Node {
        bool isDir = false;
        std::vector<uint32_t> key;  // place in the order: indexes from the root
        std::string name;           // file: bare name; directory: its spec, for boxes
        std::string path;           // file: walked path; directory: walked prefix
        std::string enter;          // directory: what to enter from `dirOf`
        std::string pattern;        // directory: the name filter ("" passes every file)
        bool listedEntry = false;   // directory: an entry of a listing, links refused
        tx::os::FindData entry;     // file: the entry as listed
        // Piece: its file, the stretch it was cut at, and the file's size.
        bool isPiece = false;
        std::shared_ptr<const tx::os::File> whole;
        uint64_t begin = 0, end = 0, fileSize = 0;
        int64_t lines = 0;  // piece: the lines that start in it
        // The directory this entry lies in, until the task is done with it.
        std::shared_ptr<const tx::os::DirCursor> dirOf;

        // Set by the task's worker and read by the order, under m_lock.
        bool ready = false;  // directory: listed or refused; file: kind known
        bool done = false;   // file: no further rows will come
        FileKind kind = FileKind::Unknown;
        bool tooBigRow = false;
        int32_t error = 0;
        std::string status;  // directory: the path shown while it is walked
        int32_t enterError = 0, startError = 0, nextError = 0;
        std::vector<std::unique_ptr<Node>> children;
        std::vector<RowChunk> chunks;
        size_t held = 0;  // bytes of `chunks`
        int64_t count = 0;
        bool ahead = false;  // counted in m_ahead
        // The order has begun handing this file over: its progress goes to the sink.
        std::atomic<bool> head{false};
    };

    // The children of `parent` not taken yet, from `next` on. The queue holds
    // one per node with children to do, earliest in the order on top.
    struct Range {
        Node* parent;
        size_t next;
        const Node& Next() const { return *parent->children[next]; }
    };
    struct Later {
        bool operator()(const Range& a, const Range& b) const {
            return a.Next().key > b.Next().key;
        }
    };

    class FileRows;

    // Pipeline.cpp: the workers and their tasks.
    void Work();
    // The next tasks in the order, into `batch`; false when the walk is over.
    bool TakeTasks(std::vector<Node*>& batch);
    // False when the search is cancelled.
    bool RunTask(Node& task, std::vector<char>& buffer);
    // Under m_lock: the task in hand has ended.
    void EndTaskLocked();
    // Due: the outside cancel is polled when its turn has come (every 2 ms,
    // among all workers); Now: at once.
    enum class Poll { Due, Now };
    bool Cancelled(Poll poll = Poll::Due);
    void StopAll();

    // Walk.cpp: the root from the spec, and one directory's listing.
    std::unique_ptr<Node> MakeRoot();
    void ListDir(Node& dir);
    bool Passes(const tx::os::FindData& entry, const std::string& pattern) const;

    // Scan.cpp: one file's scan into its chunks.
    void ScanFile(Node& file, std::vector<char>& buffer);
    // Cuts `file` (open as `handle`) into pieces, which become tasks.
    void CutIntoPieces(Node& file, tx::os::File handle, uint64_t size);
    void ScanPiece(Node& piece, std::vector<char>& buffer);
    void Publish(Node& file, RowChunk& chunk, bool wait);
    // Under `lock`: holds the reader of `file`, not at the head, while the rows
    // held are over the cap, running the head's task meanwhile if it is free.
    void WaitForRoom(std::unique_lock<std::mutex>& lock, Node& file);
    // Under m_lock: the head's task when it sits in the queue untaken, taken.
    Node* TakeHeadTaskLocked();
    // Sleeps on `cv` (lock held) until woken or kCancelPoll has passed, then
    // polls the cancel; the caller looks again at what it waits for.
    void SleepLocked(std::unique_lock<std::mutex>& lock, std::condition_variable& cv);
    // The file's task ends: its kind, its last rows and its count, at once.
    void Complete(Node& file, FileKind kind, RowChunk* last, int64_t count);
    void HeadProgress(Node& file, int32_t pos);

    // Order.cpp: handing the order over to the sink.
    void Deliver();
    void DeliverLocked();
    // False while `dir` waits for its listing.
    bool EnterDir(Node& dir);
    // False while `file` waits for its worker.
    bool DeliverFile(Node& file);
    void TakeChunks(Node& file, std::vector<RowChunk>& chunks, bool& done);
    void TakeChunksLocked(Node& file, std::vector<RowChunk>& chunks, bool& done);
    void DeliverRows(Node& file, std::vector<RowChunk>& chunks);
    // The row of a file of 4 GiB or more.
    void TooBigRow(const FileRef& file);
    // Hands over the run of files from `next` on that are read to their end;
    // false when there is none.
    bool DeliverDoneRun(Node& dir, size_t& next);
    std::vector<std::vector<RowChunk>> m_doneRun;  // reused by DeliverDoneRun
    // False while the piece in hand waits for its worker.
    bool DeliverPieces(Node& file);
    // The top directory is done with: its frame goes, and its node.
    void PopDir();
    void EndCancelled();
    void WaitAt(Node* node);
    // Under m_lock: the order waits at `node` now.
    void HeadAtLocked(Node* node);
    // Under m_lock: the head moved or rows were handed over.
    void RoomChanged();
    // Under m_lock: whether a task that is not the head's may be taken.
    bool RoomAhead(bool piece = false) const {
        return m_held <= RowCap(piece) && m_ahead <= m_params.filesAhead;
    }
    // Row bytes that may be held before a reader ahead of the head waits. The
    // pieces of a big file get more room: they are one file's rows, read by
    // every worker at once, and at the small files' cap the workers would wait
    // on each other (512 MB file, common string: 80 ms at 8 MiB, 180 ms at 2).
    size_t RowCap(bool piece) const { return piece ? m_params.rowCap * 8 : m_params.rowCap; }
    // Rows of the head file handed over and not yet taken by the sink before
    // its reader waits.
    static constexpr size_t kHeadHeld = size_t{4} << 20;
    // The longest a worker sleeps before it polls the cancel itself: nobody
    // else may be awake to poll "CANCEL_SEARCH" (a cancel ends within 100 ms).
    static constexpr std::chrono::milliseconds kCancelPoll{10};

    const WalkParams& m_params;
    SearchSink& m_sink;
    tx::os::FileSystem& m_fs;
    const SearchString m_search;
    const int m_threads;

    std::mutex m_lock;  // the tasks, the nodes' shared fields, the counts below
    // Workers wait for a task (m_taskCv) or, holding a file ahead of the head,
    // for room (m_roomCv); each is woken only when someone waits on it.
    std::condition_variable m_taskCv;
    std::condition_variable m_roomCv;
    int m_taskWaiters = 0;
    int m_roomWaiters = 0;
    std::priority_queue<Range, std::vector<Range>, Later> m_tasks;
    size_t m_pending = 0;  // tasks in m_tasks
    // Under m_lock: `parent`'s children become tasks.
    void PushChildren(Node& parent);
    int m_busy = 0;
    bool m_stop = false;
    size_t m_held = 0;           // row bytes published and not yet handed over
    size_t m_ahead = 0;          // files read and not yet handed over
    Node* m_headNode = nullptr;  // where the order waits
    std::atomic<bool> m_cancelled{false};
    // The next moment (steady clock, ns) the outside cancel may be polled.
    std::atomic<int64_t> m_nextPoll{0};

    // The order's own state: touched only by the worker that holds m_deliver.
    std::mutex m_deliver;
    std::atomic<uint64_t> m_deliverAsked{0};
    // Above the root: its one child is the root, so the root is a task too.
    Node m_top;
    struct Frame {
        Node* dir;
        size_t next = 0;
        bool entered = false;
    };
    std::vector<Frame> m_stack;
    bool m_fileBegun = false;
    bool m_finished = false;
    // Of a file in pieces: the piece being handed over, and the lines and the
    // count of the pieces before it.
    bool m_inPieces = false;
    size_t m_piece = 0;
    int64_t m_linesBefore = 0;
    int64_t m_countBefore = 0;
};
