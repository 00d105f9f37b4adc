#pragma once
// The search's one order: the tree handed to the sink depth first, slot by
// slot, each file's rows as its chunks come, by whichever worker finds the
// next slot ready. Only the worker holding m_deliver touches the order's state
// or calls the sink (beside Option, ShouldCancel and the formatting of rows),
// so the sink sees one call at a time, in order. A slot is read once its
// worker has published it (its state, release/acquire); nothing here takes a
// lock a worker needs.
//
// Threads: any worker calls Deliver, Published and HeadProgress; Start runs
// before the workers take tasks, Finish after every worker has ended.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Scheduler.h"
#include "engine/Slots.h"
#include "platform/ThreadSafety.h"

class SearchSink;

namespace tx::pipeline {

class Order {
  public:
    // `top` lies above the root: its one slot is the root, so the root is a
    // task too.
    Order(SearchSink& sink, Scheduler& scheduler, const Node& top);
    Order(const Order&) = delete;
    Order& operator=(const Order&) = delete;

    // The root's walked path and the spec's pattern (for the names of the
    // boxes); the order begins at the root.
    void Start(const std::string& rootPath, const std::string& pattern) TX_EXCLUDES(m_deliver);
    // Hands over whatever is ready, or leaves it to the worker doing so now,
    // which looks again before it lets go.
    void Deliver() TX_EXCLUDES(m_deliver);
    // The task's slot is published: the order is asked to go on if it waits there.
    void Published(Node& node) TX_EXCLUDES(m_deliver) {
        // Only the slot the order waits at lets it go on; the order publishes
        // where it waits before it looks at the slot again, so one of the two
        // sees the other.
        if (m_headNode.load() == &node) Deliver();
    }
    // The head file's reader is at `pos` percent.
    void HeadProgress(Node& file, int32_t pos) TX_EXCLUDES(m_deliver);
    // Every task has ended: what is left of the order is ready (or cancelled),
    // and the slots it still holds go.
    void Finish() TX_EXCLUDES(m_deliver);

  private:
    void DeliverLocked() TX_REQUIRES(m_deliver);
    // False while `dir` waits for its listing.
    bool EnterDir(Node& dir) TX_REQUIRES(m_deliver);
    // False while `file` waits for its worker.
    bool DeliverFile(Node& file) TX_REQUIRES(m_deliver);
    void TakeChunks(Node& file, std::vector<RowChunk>& chunks, bool& done);
    void DeliverRows(const FileRef& ref, bool isPiece, std::vector<RowChunk>& chunks)
        TX_REQUIRES(m_deliver);
    // Takes the rows of a piece's chunk at or before m_lineShown out of it.
    void DropShown(RowChunk& chunk) const TX_REQUIRES(m_deliver);
    // The row of a file of 4 GiB or more.
    void TooBigRow(const FileRef& file) TX_REQUIRES(m_deliver);
    // False while the piece in hand waits for its worker.
    bool DeliverPieces(Node& file, const FileRef& ref) TX_REQUIRES(m_deliver);
    // `dir` cannot be entered or listed (`code`): it is named, and left.
    void CannotList(Node& dir, int32_t code) TX_REQUIRES(m_deliver);
    // The order comes to a directory: what its listing left out goes to the sink.
    void ReportLeftOut(const DirFilterState& state) TX_REQUIRES(m_deliver);
    // The top directory is done with: its frame goes, and its slots.
    void PopDir() TX_REQUIRES(m_deliver);
    void EndCancelled() TX_REQUIRES(m_deliver);
    // After the workers: the slots the order still holds go.
    void FreeStack() TX_REQUIRES(m_deliver);
    // The order waits at `node`: claims it for the first free worker when
    // nobody has taken it, and gives the state it has after the order said so.
    State WaitAt(Node& node);
    // The order hands `node` over as it comes: it is the head now.
    void BeginHead(Node& node);
    // A directory as its boxes name it: its spec below the root.
    std::string DirSpecName(const Node& dir) const TX_REQUIRES(m_deliver);
    using Poll = Scheduler::Poll;
    bool Cancelled(Poll poll = Poll::Due) { return m_scheduler.Cancelled(poll); }

    SearchSink& m_sink;
    Scheduler& m_scheduler;
    const Node& m_top;

    // Taken and asked for by every worker whose slot the order waits at.
    alignas(64) tx::os::Mutex m_deliver;
    std::atomic<uint64_t> m_deliverAsked{0};
    // Where the order waits (only compared, never followed by workers): read
    // by every worker at the end of every task, so on a line of its own, not
    // on the one the askers write.
    alignas(64) std::atomic<Node*> m_headNode{nullptr};
    struct Frame {
        Node* dir;
        size_t next = 0;
        size_t pathLen = 0;    // of m_path, this directory's walked path
        size_t statusLen = 0;  // of m_status, the parent's path
        bool entered = false;
    };
    alignas(64) std::string m_pattern TX_GUARDED_BY(m_deliver);
    std::vector<Frame> m_stack TX_GUARDED_BY(m_deliver);
    std::string m_path TX_GUARDED_BY(m_deliver);      // the walked path of the top directory
    std::string m_status TX_GUARDED_BY(m_deliver);    // its path as shown (its cursor's)
    std::string m_filePath TX_GUARDED_BY(m_deliver);  // scratch: the path of the file in hand
    bool m_fileBegun TX_GUARDED_BY(m_deliver) = false;
    bool m_finished TX_GUARDED_BY(m_deliver) = false;
    // Of a file in pieces: the piece being handed over, and the lines and the
    // count of the pieces before it.
    bool m_inPieces TX_GUARDED_BY(m_deliver) = false;
    size_t m_piece TX_GUARDED_BY(m_deliver) = 0;
    int64_t m_linesBefore TX_GUARDED_BY(m_deliver) = 0;
    int64_t m_countBefore TX_GUARDED_BY(m_deliver) = 0;
    // The last line handed over: with context a piece may show lines the
    // pieces before it showed already, and they go once.
    int64_t m_lineShown TX_GUARDED_BY(m_deliver) = 0;
};

}  // namespace tx::pipeline
