#pragma once
// The scan: one file opened through the file system, refused when it is not
// to be read, and searched by a LineReader whose marked lines are numbered,
// counted and packed into the file's row chunks; a big file cut into pieces
// that every worker reads (PieceSlots). The scan sees the rest of the search
// through the scheduler (its caps and the end of a task), the order (a slot
// published, the head's progress) and ScanHandles (the descriptor tables).
//
// Threads: every worker scans at once, each its own task; a node is the
// scanning worker's alone until it publishes it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/BlockSearch.h"
#include "engine/Order.h"
#include "engine/Scheduler.h"
#include "engine/SearchSink.h"
#include "engine/Slots.h"
#include "engine/WalkParams.h"
#include "platform/DirCursor.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace tx::pipeline {

// What the scan needs of the workers' descriptor tables (Pipeline.h).
class ScanHandles {
  public:
    // The cursor `slots`' entries open from, as `self`'s table has it; null,
    // with the last error set, when it cannot be had.
    virtual const tx::os::DirCursor* CursorFor(Worker& self, const DirSlots& slots) = 0;
    // Out of descriptors: what `self` keeps open only for speed is closed,
    // but `keep`, before an open is tried once more.
    virtual void FreeKept(Worker& self, const tx::os::DirCursor* keep) = 0;
    // `slots` hold what `self` opened.
    virtual void OpenerOf(Slots& slots, const Worker& self) = 0;

  protected:
    ~ScanHandles() = default;
};

class Scanner {
  public:
    // `top` is the node above the root and `rootPath` the root's walked path
    // (set before the first task), for the paths rows are printed with.
    Scanner(const WalkParams& params, SearchSink& sink, int threads, Scheduler& scheduler,
            Order& order, ScanHandles& handles, const Node& top, const std::string& rootPath);
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // One file's scan into its chunks.
    void ScanFile(Worker& self, Node& file, ReadBuffer& buffer);
    // `whole` is the file as this worker's table has it.
    void ScanPiece(Node& piece, const tx::os::File& whole, ReadBuffer& buffer);

  private:
    class FileRows;
    class LineAhead;

    // Cuts `file` (open as `handle`) into pieces, which become tasks.
    void CutIntoPieces(Worker& self, Node& file, tx::os::File handle, uint64_t size);
    void Publish(Node& file, RowChunk& chunk, bool wait);
    // Hands `chunk` to the order through the file's list (no lock).
    void PushChunk(Node& file, RowChunk& chunk);
    // The sink writes `chunk`'s rows out as bytes into `out.printed` here, on
    // the worker that read them, when it does (ReportData::PrintRows).
    bool PrintChunk(const Node& node, const RowChunk& chunk, RowChunk& out);
    // The path of `file` as the order walks it (Order.cpp joins the same).
    void WalkedPath(const Node& file, std::string& out) const;
    // The file's task ends: its kind, its last rows and its count, at once.
    void Complete(Node& file, FileKind kind, RowChunk* last, int64_t count);
    bool Cancelled() { return m_sched.Cancelled(); }

    const WalkParams& m_params;
    SearchSink& m_sink;
    tx::os::FileSystem& m_fs;
    const SearchString m_search;
    const int m_threads;
    // The sink writes rows out itself (PrintChunk): with more than one
    // worker, where it spreads the work (on one it is the same work, moved).
    const bool m_printsRows;
    Scheduler& m_sched;
    Order& m_order;
    ScanHandles& m_handles;
    const Node& m_top;
    const std::string& m_rootPath;
};

}  // namespace tx::pipeline
